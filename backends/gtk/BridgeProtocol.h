/* The messages between the web process extension and the UI process.
 * Shared by the C extension and the C++ router, so both ends agree on the
 * names and the GVariant shapes. */
#ifndef LIRANO_BRIDGE_PROTOCOL_H
#define LIRANO_BRIDGE_PROTOCOL_H

/* Extension -> UI: one page message.
 * (page id, frame id, is main frame, frame origin as serialised by the
 *  frame's own security origin, channel name, body, body as JSON text)
 *
 * A body of plain data (what JSON.stringify turns into the same structure)
 * travels as a GVariant tree, so a large text is copied, never escaped and
 * parsed: null "mv" (nothing), booleans "b", integral numbers within 2^53
 * "x", other finite numbers "d" (NaN and infinities are null, as in JSON),
 * texts "s", arrays "av", objects "a{sv}"; a long text that is canonical
 * standard base64 (padded, no whitespace, zero trailing bits) goes as the
 * bytes it encodes, "ay", which the UI process hands on as bytes: an export
 * chunk is never turned back into text. A Uint8Array goes as its bytes too,
 * "(ay)", so a page can send a chunk without any base64 at all; every
 * handler object says so with takesBytes: true. No body at all is "()".
 * Any other body (toJSON, other typed arrays, array buffers, deep nesting)
 * travels as its JSON.stringify text in the last member instead, with "()"
 * as the tree. */
#define LIRANO_BRIDGE_MESSAGE "lirano.bridge.post"
#define LIRANO_BRIDGE_MESSAGE_TYPE "(ttbssvs)"
/* The most a body may bring as sent (its tree with the bytes of its ring
 * ranges, or its JSON text), above every channel's budget in the UI process.
 * A larger body is never sent: its tree is "(t)", the size reached when the
 * extension stopped, which the UI process answers as over its channel's
 * budget once it has judged the sender. */
#define LIRANO_BRIDGE_MOST_BODY_BYTES 4194304
#define LIRANO_BRIDGE_OVERSIZED_TYPE "(t)"
#define LIRANO_BRIDGE_MAX_DEPTH 64
#define LIRANO_BRIDGE_TYPED_BYTES_TYPE "(ay)"
/* The texts that may go as bytes: shorter ones are cheaper as text; longer
 * ones than the save channel's longest chunk text are never worth decoding. */
#define LIRANO_BRIDGE_MIN_BYTES_TEXT 1024
#define LIRANO_BRIDGE_MAX_BYTES_TEXT 524288

/* Extension -> UI: a page's shared byte ring, asked for the first time a
 * frame sends a large Uint8Array, as (page id, is main frame, frame origin)
 * with one descriptor: the read end of a pipe whose write end the web
 * process keeps open for the ring's life, so the UI process sees the web
 * process (or the page) end and releases the ring. The reply is (ring id,
 * size) with the ring's memory file as its one descriptor, which the UI
 * process sealed against resizing; id 0 and no descriptor when the frame may
 * not use the save channel or the view has all the rings it makes. A ring
 * serves the frames of the origin it was given for; the extension asks
 * again only for another origin than one refused.
 * A Uint8Array of LIRANO_BRIDGE_RING_MIN_BYTES up to a slot's size may then
 * go as (ring id, offset, length) of a slot the extension copied it into,
 * instead of its bytes: WebKit gives every large message fresh shared memory,
 * faulted in page by page, which cost more than the copy and the write. The
 * UI process copies the bytes out as the message arrives, before anything
 * answers it, and the extension reuses the slot once the reply came. */
#define LIRANO_BRIDGE_RING_MESSAGE "lirano.bridge.ring"
#define LIRANO_BRIDGE_RING_REQUEST_TYPE "(tbs)"
#define LIRANO_BRIDGE_RING_REPLY_TYPE "(ut)"
#define LIRANO_BRIDGE_RING_BYTES_TYPE "(utt)"
#define LIRANO_BRIDGE_RING_SLOT_BYTES 262144
#define LIRANO_BRIDGE_RING_SLOTS 8
#define LIRANO_BRIDGE_RING_MIN_BYTES 65536

/* UI -> extension, the reply: (kind, payload). */
#define LIRANO_BRIDGE_REPLY_TYPE "(us)"
enum {
    LIRANO_BRIDGE_REPLY_NOTHING = 0, /* resolve with undefined */
    LIRANO_BRIDGE_REPLY_RESULT = 1,  /* resolve with the JSON payload */
    LIRANO_BRIDGE_REPLY_ERROR = 2    /* reject with an Error whose message is the payload */
};

/* Initialisation data the UI process hands every web process: the channel
 * names to install, as "as". */
#define LIRANO_BRIDGE_INIT_TYPE "as"

/* The extension's file name inside the bundle's Contents/Helpers/web-extensions. */
#define LIRANO_BRIDGE_EXTENSION_DIRECTORY "web-extensions"

/* Extension -> UI: a frame is about to raise a request that WebKitGTK's
 * UI-side signals do not name the frame of (a script dialog, a file chooser,
 * a capture device). Every way a frame's scripts and clicks raise one is
 * bracketed by the extension in that frame's own window: "begin" before the
 * engine raises it, "end" after (for a capture device once the page's
 * promise settled). The UI process credits a request to the one frame whose
 * bracket of that kind is open when it arrives; with none or several it
 * belongs to no frame and is refused.
 * begin: (token, kind, page id, frame id, is main frame, frame origin)
 * end:   (token, frame id) */
#define LIRANO_FRAME_REQUEST_BEGIN "lirano.frame.begin"
#define LIRANO_FRAME_REQUEST_BEGIN_TYPE "(tuttbs)"
#define LIRANO_FRAME_REQUEST_END "lirano.frame.end"
#define LIRANO_FRAME_REQUEST_END_TYPE "(tt)"
/* The kinds, as numbers: the extension writes them into its scripts. */
#define LIRANO_FRAME_REQUEST_DIALOG 1  /* alert, confirm, prompt */
#define LIRANO_FRAME_REQUEST_CHOOSER 2 /* a file input's picker */
#define LIRANO_FRAME_REQUEST_MEDIA 3   /* getUserMedia */

#endif
