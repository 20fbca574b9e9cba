#define _GNU_SOURCE /* pipe2 */
#include "ByteRing.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "../BridgeProtocol.h"

/* A page's ring, kept on its WebKitWebPage. */
enum { RING_NONE, RING_ASKED, RING_READY };
typedef struct {
    int state;
    guint32 id;
    guint8 *base;
    gsize size;
    guint32 busy;  /* one bit a slot */
    char *origin;  /* the origin it was asked for and, once ready, serves */
    char *refused; /* the last origin the UI process gave none for */
    int holder;    /* the pipe's write end: open while the ring may be used */
} Ring;

G_STATIC_ASSERT(LIRANO_BRIDGE_RING_SLOTS <= 32);
#define RING_KEY "lirano-bridge-ring"

static void ring_free(gpointer data)
{
    Ring *ring = data;
    if (ring->base)
        munmap(ring->base, ring->size);
    if (ring->holder >= 0)
        close(ring->holder);
    g_free(ring->origin);
    g_free(ring->refused);
    g_free(ring);
}

static Ring *ring_of(WebKitWebPage *page)
{
    Ring *ring = g_object_get_data(G_OBJECT(page), RING_KEY);
    if (!ring) {
        ring = g_new0(Ring, 1);
        ring->holder = -1;
        g_object_set_data_full(G_OBJECT(page), RING_KEY, ring, ring_free);
    }
    return ring;
}

void ring_release(WebKitWebPage *page, guint32 slots)
{
    Ring *ring = slots && page ? g_object_get_data(G_OBJECT(page), RING_KEY) : NULL;
    if (ring)
        ring->busy &= ~slots;
}

/* Runs on the web process main thread with the UI process's answer. */
static void ring_received(GObject *source, GAsyncResult *result, gpointer data)
{
    (void)data;
    WebKitWebPage *page = WEBKIT_WEB_PAGE(source);
    Ring *ring = ring_of(page);
    WebKitUserMessage *reply = webkit_web_page_send_message_to_view_finish(page, result, NULL);
    GVariant *parameters = reply ? webkit_user_message_get_parameters(reply) : NULL;
    GUnixFDList *descriptors = reply ? webkit_user_message_get_fd_list(reply) : NULL;
    guint32 id = 0;
    guint64 size = 0;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_BRIDGE_RING_REPLY_TYPE)))
        g_variant_get(parameters, "(ut)", &id, &size);
    const guint64 wanted = (guint64)LIRANO_BRIDGE_RING_SLOTS * LIRANO_BRIDGE_RING_SLOT_BYTES;
    if (id != 0 && size >= wanted && descriptors && g_unix_fd_list_get_length(descriptors) == 1) {
        const int fd = g_unix_fd_list_get(descriptors, 0, NULL);
        void *base = fd >= 0 ? mmap(NULL, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (fd >= 0)
            close(fd);
        if (base != MAP_FAILED) {
            ring->base = base;
            ring->size = wanted;
            ring->id = id;
            ring->state = RING_READY;
        }
    }
    if (ring->state != RING_READY) {
        /* None for this origin: its frames send their bytes in the messages. */
        ring->state = RING_NONE;
        g_free(ring->refused);
        ring->refused = ring->origin;
        ring->origin = NULL;
        if (ring->holder >= 0)
            close(ring->holder);
        ring->holder = -1;
    }
    g_clear_object(&reply);
}

/* Asks for a ring for a frame of `origin`, with the pipe whose end this
 * process keeps so that the UI process sees when it ended. */
static void ring_ask(WebKitWebPage *page, Ring *ring, const char *origin, gboolean is_main)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    GUnixFDList *descriptors = g_unix_fd_list_new_from_array(&ends[0], 1); /* takes the read end */
    ring->state = RING_ASKED;
    ring->holder = ends[1];
    g_free(ring->origin);
    ring->origin = g_strdup(origin);
    WebKitUserMessage *request = webkit_user_message_new_with_fd_list(
        LIRANO_BRIDGE_RING_MESSAGE,
        g_variant_new(LIRANO_BRIDGE_RING_REQUEST_TYPE, webkit_web_page_get_id(page), is_main, origin), descriptors);
    webkit_web_page_send_message_to_view(page, request, NULL, ring_received, NULL);
    g_object_unref(descriptors);
}

GVariant *ring_store(WebKitWebPage *page, const char *origin, gboolean is_main, const guint8 *data, gsize length,
                     guint32 *slots)
{
    if (length < LIRANO_BRIDGE_RING_MIN_BYTES || length > LIRANO_BRIDGE_RING_SLOT_BYTES)
        return NULL;
    Ring *ring = ring_of(page);
    if (ring->state == RING_NONE && g_strcmp0(ring->refused, origin) != 0)
        ring_ask(page, ring, origin, is_main);
    const gboolean served = ring->state == RING_READY && g_strcmp0(ring->origin, origin) == 0;
    for (guint slot = 0; served && slot < LIRANO_BRIDGE_RING_SLOTS; ++slot) {
        const guint32 bit = 1u << slot;
        if (ring->busy & bit)
            continue;
        const guint64 offset = (guint64)slot * LIRANO_BRIDGE_RING_SLOT_BYTES;
        memcpy(ring->base + offset, data, length);
        ring->busy |= bit;
        *slots |= bit;
        return g_variant_new(LIRANO_BRIDGE_RING_BYTES_TYPE, ring->id, offset, (guint64)length);
    }
    return NULL;
}
