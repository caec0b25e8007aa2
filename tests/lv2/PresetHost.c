/* Applies each preset a plug-in's bundle lists, as an LV2 host does (lilv_state_new_from_world,
   then lilv_state_restore setting the port values), to an instance first restored from a start
   state, runs a block and prints what the plug-in then saves as its state:
       lv2-preset-host PLUGIN_URI START_STATE_HEX
   START_STATE_HEX is the plug-in's state block in hex. One line per preset:
       <label> TAB <preset URI> TAB <saved state block in hex>
   Without a display and without JACK; features: urid:map only. */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* An enum because C takes its members as array sizes at file scope, where a const int would not
   do. */
enum
{
    maxUris = 256,
    maxPorts = 64,
    blockSize = 64
};
static char* uris[maxUris];
static int numUris = 0;

/* An ID is the URI's index plus one, so uris[id - 1] leads back to the text, as the error message
   in setPortValue does. A full table gives 0, LV2's value for a failed mapping. The string is
   copied because the caller's may not last; main frees the copies. */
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

static const char* stateUri = "https://gritkiln.org/plugins/gnarlbox#state";
/* At file scope because retrieveStart gets a NULL handle and has no other way to the bytes. */
static unsigned char* startState;
static size_t startSize;
/* The plug-in's control ports are connected to these elements, so a value written here is what it
   reads in its next run. */
static float controls[maxPorts];

/* Hands out the buffer itself, not a copy, so startState has to stay until the last preset is
   done. */
static const void* retrieveStart (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    (void) handle;
    if (key != map (NULL, stateUri))
        return NULL;
    *size = startSize;
    *type = map (NULL, LV2_ATOM__Chunk);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return startState;
}

/* The handle is the stream main passes in. A byte prints as two digits, 10 as 0a, so the output
   can serve as START_STATE_HEX again. Other keys are accepted but not printed. */
static LV2_State_Status
storeSaved (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
{
    (void) flags;
    (void) type;
    if (key == map (NULL, stateUri))
    {
        const unsigned char* bytes = value;
        for (size_t i = 0; i < size; ++i)
            fprintf ((FILE*) handle, "%02x", bytes[i]);
    }
    return LV2_STATE_SUCCESS;
}

/* The host's side of a preset: the port's value goes where the port is connected. */
static void setPortValue (const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    const LilvPlugin* plugin = data;
    float number;
    /* The type tells how to read the bytes, and the size is checked before they are read. An
       integer 3 becomes 3.0f, as control ports hold floats. */
    if (type == map (NULL, LV2_ATOM__Float) && size == sizeof (float))
        number = *(const float*) value;
    else if (type == map (NULL, LV2_ATOM__Double) && size == sizeof (double))
        number = (float) *(const double*) value;
    else if (type == map (NULL, LV2_ATOM__Int) && size == sizeof (int32_t))
        number = (float) *(const int32_t*) value;
    else
    {
        fprintf (stderr, "lv2-preset-host: %s has a value of type %s\n", symbol, uris[type - 1]);
        return;
    }
    /* Presets name ports by symbol, while controls goes by port index, so the symbol is searched
       for here. One that matches no port changes nothing. */
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin) && i < maxPorts; ++i)
        if (strcmp (lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, i))),
                    symbol)
            == 0)
            controls[i] = number;
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: lv2-preset-host PLUGIN_URI START_STATE_HEX\n");
        return 2;
    }
    /* Two hex digits make a byte: 0aff has length 4 and gives the 2 bytes 0a and ff. The extra
       byte in malloc keeps an empty state from asking for zero bytes. */
    startSize = strlen (argv[2]) / 2;
    startState = malloc (startSize + 1);
    for (size_t i = 0; i < startSize; ++i)
        sscanf (argv[2] + 2 * i, "%2hhx", &startState[i]);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == NULL)
    {
        fprintf (stderr, "lv2-preset-host: no plug-in %s on LV2_PATH\n", argv[1]);
        return 1;
    }

    LV2_URID_Map mapFeature = { NULL, map };
    const LV2_Feature mapF = { LV2_URID__map, &mapFeature };
    const LV2_Feature* features[] = { &mapF, NULL };

    LilvNode* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNodes* presets = lilv_plugin_get_related (plugin, presetClass);
    int failures = 0;

    /* Static, so it starts as zeros and the audio inputs stay silent. Each port has a row of its
       own under its index. */
    static float audio[maxPorts][blockSize];
    /* The size covers only the sequence body, which means no events. Ports that are neither
       control nor audio are connected to this. */
    LV2_Atom_Sequence midi = { { sizeof (LV2_Atom_Sequence_Body), map (NULL, LV2_ATOM__Sequence) }, { 0, 0 } };

    LILV_FOREACH (nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get (presets, i);
        /* A bundle's manifest normally only points to the preset's own file. Loading it has to
           come before the label search and before the state is built from it. */
        lilv_world_load_resource (world, preset);
        LilvNodes* labels = lilv_world_find_nodes (world, preset, label, NULL);
        /* The text belongs to labels, so labels is freed only at the end of the loop, after the
           last use of name. */
        const char* name =
            labels != NULL && lilv_nodes_size (labels) > 0 ? lilv_node_as_string (lilv_nodes_get_first (labels)) : "";

        /* A new instance per preset, so nothing of one preset carries over into the next line of
           output. */
        LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        const LV2_State_Interface* state =
            instance != NULL
                ? (const LV2_State_Interface*) lilv_instance_get_extension_data (instance, LV2_STATE__interface)
                : NULL;
        LilvState* presetState = lilv_state_new_from_world (world, &mapFeature, preset);

        if (instance != NULL)
        {
            float defaults[maxPorts];
            lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);
            for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin) && p < maxPorts; ++p)
            {
                const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
                /* Shared by the instances of all rounds, so it is set back to the defaults before
                   the next preset writes to it. */
                controls[p] = defaults[p];
                if (lilv_port_is_a (plugin, port, controlPort))
                    lilv_instance_connect_port (instance, p, &controls[p]);
                else if (lilv_port_is_a (plugin, port, audioPort))
                    lilv_instance_connect_port (instance, p, audio[p]);
                else
                    lilv_instance_connect_port (instance, p, &midi);
            }
            lilv_instance_activate (instance);
        }

        /* The order of the tests matters: without an instance, state is NULL and restore is not
           called. A failure is counted and the loop goes on with the next preset. */
        if (state == NULL || presetState == NULL
            || state->restore (lilv_instance_get_handle (instance), retrieveStart, NULL, 0, features)
                   != LV2_STATE_SUCCESS)
        {
            fprintf (stderr, "lv2-preset-host: cannot set up \"%s\"\n", name);
            ++failures;
        }
        else
        {
            lilv_instance_run (instance, blockSize); /* the start state in place */
            /* Calls setPortValue for the preset's port values. Ports are read in run(), so the
               block before this one shows the plug-in the defaults and the block after it the
               changed values; in a single block it would not see them change. */
            lilv_state_restore (presetState, instance, setPortValue, (void*) plugin, 0, features);
            lilv_instance_run (instance, blockSize); /* the preset's port values arrive */
            printf ("%s\t%s\t", name, lilv_node_as_uri (preset));
            state->save (lilv_instance_get_handle (instance), storeSaved, stdout, 0, features);
            printf ("\n");
        }

        lilv_state_free (presetState);
        if (instance != NULL)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_nodes_free (labels);
    }

    lilv_nodes_free (presets);
    lilv_node_free (audioPort);
    lilv_node_free (controlPort);
    lilv_node_free (label);
    lilv_node_free (presetClass);
    lilv_node_free (uri);
    lilv_world_free (world);
    for (int i = 0; i < numUris; ++i)
        free (uris[i]);
    free (startState);
    /* 0 when each preset was set up, 1 when one failed or the plug-in was not found, 2 for wrong
       arguments. */
    return failures == 0 ? 0 : 1;
}
