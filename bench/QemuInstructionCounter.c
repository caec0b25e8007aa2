/* A qemu TCG plug-in that counts the guest instructions a program executes and prints the total at
 * its exit (with qemu's -d plugin): for scripts/count-arm.sh. Built for the host, loaded by
 * qemu-aarch64 -plugin. Debian ships no qemu-plugin.h, so the few declarations of the plug-in API
 * (version 1, qemu 7.2) that it uses are written out here.
 *
 * Each translated block adds its length to the count when it starts, so a block left early (a fault)
 * would count whole: not a case in the engine's runs. Not exact with several guest threads. */

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct QemuInfo;

enum
{
    inlineAddU64 = 0 /* QEMU_PLUGIN_INLINE_ADD_U64 */
};

#define EXPORTED __attribute__ ((visibility ("default")))

void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t id,
                                            void (*callback) (qemu_plugin_id_t id, struct qemu_plugin_tb* tb));
void qemu_plugin_register_vcpu_tb_exec_inline (struct qemu_plugin_tb* tb, int op, void* counter, uint64_t amount);
size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t id,
                                     void (*callback) (qemu_plugin_id_t id, void* data),
                                     void* data);
void qemu_plugin_outs (const char* text);

EXPORTED int qemu_plugin_version = 1;

static uint64_t executed;

static void translated (qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void) id;
    qemu_plugin_register_vcpu_tb_exec_inline (tb, inlineAddU64, &executed, qemu_plugin_tb_n_insns (tb));
}

static void finished (qemu_plugin_id_t id, void* data)
{
    (void) id;
    (void) data;
    char line[64];
    snprintf (line, sizeof (line), "instructions %" PRIu64 "\n", executed);
    qemu_plugin_outs (line);
}

EXPORTED int qemu_plugin_install (qemu_plugin_id_t id, const struct QemuInfo* info, int argc, char** argv)
{
    (void) info;
    (void) argc;
    (void) argv;
    qemu_plugin_register_vcpu_tb_trans_cb (id, translated);
    qemu_plugin_register_atexit_cb (id, finished, NULL);
    return 0;
}
