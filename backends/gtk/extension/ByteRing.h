/* The web process half of a page's shared byte ring (the protocol is in
 * BridgeProtocol.h; the UI process half is PageBytesRings). Kept on the
 * WebKitWebPage, asked for the first time a frame sends a large Uint8Array;
 * each slot holds one message's bytes until its reply came. */
#ifndef LIRANO_BYTE_RING_H
#define LIRANO_BYTE_RING_H

#include <webkit/webkit-web-process-extension.h>

/* A Uint8Array's `length` bytes copied into a free slot of the page's ring,
 * as the range that names them, "(utt)", its slot added to `slots`. NULL,
 * and the bytes go in the message, when they are too small or too large for
 * a slot, the ring does not serve `origin` (yet: it is asked for here), or
 * every slot is taken. */
GVariant *ring_store(WebKitWebPage *page, const char *origin, gboolean is_main, const guint8 *data, gsize length,
                     guint32 *slots);

/* Frees `slots` again: the UI process has copied their bytes out. */
void ring_release(WebKitWebPage *page, guint32 slots);

#endif
