/* Applies each preset a plug-in's bundle lists, as an LV2 host does (lilv_state_new_from_world,
   lilv_state_restore), to an instance first restored from a start state, and prints what the
   plug-in then saves as its state string:
       lv2-preset-host PLUGIN_URI START_STATE
   START_STATE is the plug-in's state string (PLUGIN_URI:StateString). One line per preset:
       <label> TAB <preset URI> TAB <state string after applying it>
   Without a display and without JACK: the plug-in is instantiated, never run. */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    maxUris = 256
};
static char* uris[maxUris];
static int numUris = 0;

static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
{
    (void) handle;
    for (int i = 0; i < numUris; ++i)
        if (strcmp (uris[i], uri) == 0)
            return (LV2_URID) i + 1;
    if (numUris == maxUris)
        return 0;
    uris[numUris] = strdup (uri);
    return (LV2_URID) ++numUris;
}

static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    (void) handle;
    return urid >= 1 && (int) urid <= numUris ? uris[urid - 1] : NULL;
}

static LV2_URID stateKey;
static const char* startState;

static const void* retrieveStart (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    (void) handle;
    if (key != stateKey)
        return NULL;
    *size = strlen (startState) + 1;
    *type = map (NULL, LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return startState;
}

static LV2_State_Status
storeSaved (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
{
    (void) flags;
    if (key == stateKey && type == map (NULL, LV2_ATOM__String))
    {
        char** saved = (char**) handle;
        free (*saved);
        *saved = strndup ((const char*) value, size);
    }
    return LV2_STATE_SUCCESS;
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: lv2-preset-host PLUGIN_URI START_STATE\n");
        return 2;
    }
    startState = argv[2];

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == NULL)
    {
        fprintf (stderr, "lv2-preset-host: no plug-in %s on LV2_PATH\n", argv[1]);
        return 1;
    }

    char key[1024];
    snprintf (key, sizeof key, "%s:StateString", argv[1]);
    stateKey = map (NULL, key);

    LV2_URID_Map mapFeature = { NULL, map };
    LV2_URID_Unmap unmapFeature = { NULL, unmap };
    const int32_t blockLength = 512;
    const float sampleRate = 48000.0f;
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE,
          0,
          map (NULL, LV2_BUF_SIZE__maxBlockLength),
          sizeof blockLength,
          map (NULL, LV2_ATOM__Int),
          &blockLength },
        { LV2_OPTIONS_INSTANCE,
          0,
          map (NULL, LV2_BUF_SIZE__nominalBlockLength),
          sizeof blockLength,
          map (NULL, LV2_ATOM__Int),
          &blockLength },
        { LV2_OPTIONS_INSTANCE,
          0,
          map (NULL, LV2_PARAMETERS__sampleRate),
          sizeof sampleRate,
          map (NULL, LV2_ATOM__Float),
          &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL },
    };
    const LV2_Feature mapF = { LV2_URID__map, &mapFeature };
    const LV2_Feature unmapF = { LV2_URID__unmap, &unmapFeature };
    const LV2_Feature optionsF = { LV2_OPTIONS__options, options };
    const LV2_Feature boundedF = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapF, &unmapF, &optionsF, &boundedF, NULL };

    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    int failures = 0;

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world, preset);
        LilvNodes* labels = lilv_world_find_nodes (world, preset, label, NULL);
        const char* name =
            labels != NULL && lilv_nodes_size (labels) > 0 ? lilv_node_as_string (lilv_nodes_get_first (labels)) : "";

        LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        const LV2_State_Interface* state =
            instance != NULL
                ? (const LV2_State_Interface*) lilv_instance_get_extension_data (instance, LV2_STATE__interface)
                : NULL;
        LilvState* presetState = lilv_state_new_from_world (world, &mapFeature, preset);
        char* saved = NULL;

        if (state == NULL || presetState == NULL
            || state->restore (lilv_instance_get_handle (instance), retrieveStart, NULL, 0, features)
                   != LV2_STATE_SUCCESS)
        {
            fprintf (stderr, "lv2-preset-host: cannot set up \"%s\"\n", name);
            ++failures;
        }
        else
        {
            lilv_state_restore (presetState, instance, NULL, NULL, 0, features);
            state->save (lilv_instance_get_handle (instance), storeSaved, &saved, 0, features);
            printf ("%s\t%s\t%s\n", name, lilv_node_as_uri (preset), saved != NULL ? saved : "");
        }

        free (saved);
        lilv_state_free (presetState);
        if (instance != NULL)
            lilv_instance_free (instance);
        lilv_nodes_free (labels);
    }

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
    lilv_node_free (uri);
    lilv_world_free (world);
    for (int i = 0; i < numUris; ++i)
        free (uris[i]);
    return failures == 0 ? 0 : 1;
}
