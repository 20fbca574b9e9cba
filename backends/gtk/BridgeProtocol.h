/* The messages between the web process extension and the UI process.
 * Shared by the C extension and the C++ router, so both ends agree on the
 * names and the GVariant shapes. */
#ifndef LIRANO_BRIDGE_PROTOCOL_H
#define LIRANO_BRIDGE_PROTOCOL_H

/* Extension -> UI: one page message.
 * (page id, frame id, is main frame, frame origin as serialised by the
 *  frame's own security origin, channel name, body as JSON text or "" for none) */
#define LIRANO_BRIDGE_MESSAGE "lirano.bridge.post"
#define LIRANO_BRIDGE_MESSAGE_TYPE "(ttbsss)"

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

#endif
