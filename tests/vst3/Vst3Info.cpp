// Prints what a VST3 host reads from a plug-in's factory, one "key: value" a line:
//   vst3-info MODULE.so
// The factory's vendor, URL and e-mail, then for each class its ID (32 hex digits), category,
// name and subcategories. Only the SDK's interface headers: nothing of the plug-in is linked.
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cstdio>

using namespace Steinberg;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vst3-info MODULE.so\n");
        return 2;
    }

    void* module = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "vst3-info: %s\n", dlerror());
        return 1;
    }

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (*) ();
    auto moduleEntry = reinterpret_cast<EntryFunction> (dlsym (module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (module, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (module))
    {
        std::fprintf (stderr, "vst3-info: not a VST3 module\n");
        return 1;
    }

    int status = 1;
    if (IPluginFactory* factory = getFactory())
    {
        PFactoryInfo info;
        if (factory->getFactoryInfo (&info) == kResultOk)
        {
            std::printf ("vendor: %s\nurl: %s\nemail: %s\n", info.vendor, info.url, info.email);
            status = 0;
        }

        IPluginFactory2* factory2 = nullptr;
        if (factory->queryInterface (IPluginFactory2_iid, reinterpret_cast<void**> (&factory2)) == kResultOk)
        {
            for (int32 i = 0; i < factory2->countClasses(); ++i)
            {
                PClassInfo2 c;
                if (factory2->getClassInfo2 (i, &c) != kResultOk)
                    continue;
                std::printf ("class: ");
                for (auto byte : c.cid)
                    std::printf ("%02X", (unsigned) (unsigned char) byte);
                std::printf ("\t%s\t%s\t%s\n", c.category, c.name, c.subCategories);
            }
            factory2->release();
        }
        else
        {
            status = 1;
        }
        factory->release();
    }

    moduleExit();
    dlclose (module);
    return status;
}
