/* The web process half of the page channels.
 *
 * WebKitGTK's UI-side script message handlers do not say which frame sent a
 * message, and the shell's trust rules depend on exactly that. So this
 * extension installs window.webkit.messageHandlers.NAME.postMessage(body) in
 * the page world of every frame itself, and each call reports the frame it
 * is bound to: its main-frame flag and its real security origin, read at
 * call time from a private isolated world (a sandboxed frame's origin is
 * "null" there even when its URL looks local, and an about:blank child
 * inherits its creator's origin). The message goes to the UI process as a
 * WebKitUserMessage; the promise settles from the reply. No decision about
 * trust is made here: the UI process makes all of them. */
#include <math.h>
#include <string.h>
#include <webkit/webkit-web-process-extension.h>

#include "../BridgeProtocol.h"
#include "ByteRing.h"

static WebKitScriptWorld *origin_world;
static char **channels;

typedef struct {
    char *channel;
    GWeakRef frame;
    GWeakRef page;
    JSCValue *utf8;   /* the frame's TextEncoder.encode, bound before any page script ran */
    JSCValue *base64; /* the frame's canonical-base64 reader, made at the same time */
} Binding;

typedef struct {
    JSCValue *resolve;
    JSCValue *reject;
    guint32 slots; /* the ring slots the message's bytes are in, free again with the reply */
} Pending;

/* What one message's conversion needs beside the value. */
typedef struct {
    Binding *binding;
    WebKitWebPage *page;
    const char *origin; /* the sending frame's */
    gboolean is_main;
    guint32 slots;      /* ring slots taken so far */
    guint64 sent;       /* the bytes of its texts and arrays so far */
    gboolean oversized; /* more than LIRANO_BRIDGE_MOST_BODY_BYTES: not sent */
} Conversion;

/* Counts `length` more bytes of the body; false once it is too large to send. */
static gboolean within_most(Conversion *conversion, guint64 length)
{
    conversion->sent += length;
    if (conversion->sent > LIRANO_BRIDGE_MOST_BODY_BYTES)
        conversion->oversized = TRUE;
    return !conversion->oversized;
}

static void binding_free(gpointer data)
{
    Binding *binding = data;
    g_free(binding->channel);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
    g_clear_object(&binding->utf8);
    g_clear_object(&binding->base64);
    g_free(binding);
}

static void pending_free(Pending *pending)
{
    g_clear_object(&pending->resolve);
    g_clear_object(&pending->reject);
    g_free(pending);
}

static void settle(JSCValue *function, GType type, gconstpointer value)
{
    JSCValue *ignored = type == G_TYPE_NONE ? jsc_value_function_call(function, G_TYPE_NONE)
                                            : jsc_value_function_call(function, type, value, G_TYPE_NONE);
    g_clear_object(&ignored);
}

static void reject_with(Pending *pending, const char *text)
{
    JSCContext *context = jsc_value_get_context(pending->reject);
    JSCValue *constructor = jsc_context_get_value(context, "Error");
    JSCValue *error = NULL;
    if (constructor && jsc_value_is_constructor(constructor))
        error = jsc_value_constructor_call(constructor, G_TYPE_STRING, text, G_TYPE_NONE);
    if (!error)
        error = jsc_value_new_string(context, text);
    settle(pending->reject, JSC_TYPE_VALUE, error);
    g_object_unref(error);
    g_clear_object(&constructor);
}

/* Runs on the web process main thread when the UI process replied. */
static void reply_received(GObject *source, GAsyncResult *result, gpointer data)
{
    Pending *pending = data;
    GError *error = NULL;
    WebKitUserMessage *reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    /* The UI process copied the bytes out before it answered. */
    ring_release(WEBKIT_WEB_PAGE(source), pending->slots);
    if (!reply) {
        reject_with(pending, error ? error->message : "no reply");
        g_clear_error(&error);
        pending_free(pending);
        return;
    }
    GVariant *parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(LIRANO_BRIDGE_REPLY_TYPE))) {
        reject_with(pending, "malformed reply");
    } else {
        guint32 kind = 0;
        const char *payload = NULL;
        g_variant_get(parameters, "(u&s)", &kind, &payload);
        if (kind == LIRANO_BRIDGE_REPLY_ERROR) {
            reject_with(pending, payload);
        } else if (kind == LIRANO_BRIDGE_REPLY_RESULT) {
            JSCContext *context = jsc_value_get_context(pending->resolve);
            JSCValue *value = jsc_value_new_from_json(context, payload);
            JSCException *exception = jsc_context_get_exception(context);
            if (exception || !value) {
                jsc_context_clear_exception(context);
                reject_with(pending, "malformed reply");
            } else {
                settle(pending->resolve, JSC_TYPE_VALUE, value);
            }
            g_clear_object(&value);
        } else {
            settle(pending->resolve, G_TYPE_NONE, NULL);
        }
    }
    g_object_unref(reply);
    pending_free(pending);
}

/* Runs synchronously inside jsc_value_new_promise. */
static void capture_settlers(JSCValue *resolve, JSCValue *reject, gpointer data)
{
    Pending *pending = data;
    pending->resolve = g_object_ref(resolve);
    pending->reject = g_object_ref(reject);
}

/* The frame's origin as its own document sees it, from a world the page
 * cannot reach into. */
static char *frame_origin(WebKitFrame *frame)
{
    JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, origin_world);
    if (!context)
        return g_strdup("null");
    JSCValue *value = jsc_context_evaluate(context, "self.origin", -1);
    char *origin = NULL;
    if (value && jsc_value_is_string(value))
        origin = jsc_value_to_string(value);
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    g_clear_object(&value);
    g_object_unref(context);
    return origin ? origin : g_strdup("null");
}

static GVariant *json_null(void)
{
    return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, NULL);
}

static gboolean skipped(JSCValue *value)
{
    return jsc_value_is_undefined(value) || jsc_value_is_function(value);
}

/* A long text that is canonical standard base64 (padded, no whitespace,
 * zero trailing bits, at most LIRANO_BRIDGE_MAX_BYTES_TEXT characters) as
 * the bytes it encodes, "ay". The engine decodes it natively into one buffer
 * the frame reuses (no garbage per message), and the UI process hands the
 * bytes on as they are. Any other text gives NULL and travels as text, where
 * the UI process's own strict rules answer it. */
static GVariant *base64_variant(JSCValue *value, JSCValue *base64)
{
    if (!base64)
        return NULL;
    JSCValue *answer = jsc_value_function_call(base64, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    GVariant *bytes = NULL;
    if (answer && jsc_value_is_array(answer)) {
        JSCValue *buffer = jsc_value_object_get_property_at_index(answer, 0);
        JSCValue *written = jsc_value_object_get_property_at_index(answer, 1);
        JSCValue *length = jsc_value_object_get_property_at_index(answer, 2);
        gsize capacity = 0;
        const guint8 *data = buffer && jsc_value_is_typed_array(buffer) ? jsc_value_typed_array_get_data(buffer, &capacity) : NULL;
        const double size = written && jsc_value_is_number(written) ? jsc_value_to_double(written) : -1;
        const double text_length = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
        /* Canonical means exactly four characters for every three bytes or part of them. */
        if (data && size >= 1 && size <= (double)capacity && size == trunc(size) &&
            text_length == 4.0 * trunc((size + 2) / 3))
            bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, (gsize)size, 1);
        g_clear_object(&buffer);
        g_clear_object(&written);
        g_clear_object(&length);
    }
    g_clear_object(&answer);
    return bytes;
}

/* A text as a GVariant string. The engine's TextEncoder gives its UTF-8,
 * which is always valid. A text with a NUL in it has no GVariant form:
 * NULL, and the body goes as JSON text. */
static GVariant *text_variant(JSCValue *value, JSCValue *utf8, JSCValue *base64)
{
    GVariant *encoded = base64_variant(value, base64);
    if (encoded)
        return encoded;
    if (!utf8)
        return NULL;
    JSCValue *bytes = jsc_value_function_call(utf8, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    GVariant *text = NULL;
    if (bytes && jsc_value_is_typed_array(bytes)) {
        gsize length = 0;
        const guint8 *data = jsc_value_typed_array_get_data(bytes, &length);
        if (data && !memchr(data, 0, length)) {
            guint8 *copy = g_malloc(length + 1);
            memcpy(copy, data, length);
            copy[length] = 0;
            GBytes *owned = g_bytes_new_take(copy, length + 1);
            text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, owned, TRUE);
            g_bytes_unref(owned);
        }
    }
    g_clear_object(&bytes);
    return text;
}

/* A Uint8Array as its bytes, read straight from the view (a detached one
 * has none): copied into a free slot of the page's ring, "(utt)", when it
 * is large and one is free, else "(ay)". */
static GVariant *typed_bytes(JSCValue *value, Conversion *conversion)
{
    gsize length = 0;
    const guint8 *data = jsc_value_typed_array_get_data(value, &length);
    if (!data)
        length = 0;
    if (!within_most(conversion, length))
        return NULL;
    GVariant *in_ring = ring_store(conversion->page, conversion->origin, conversion->is_main, data, length,
                                   &conversion->slots);
    if (in_ring)
        return in_ring;
    GVariant *bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data ? (gconstpointer)data : "", length, 1);
    return g_variant_new_tuple(&bytes, 1);
}

/* The body as a GVariant tree with JSON.stringify's structure, or NULL
 * when the value is not plain data (the JSON text is used then). */
static GVariant *plain_data(JSCValue *value, Conversion *conversion, int depth)
{
    Binding *binding = conversion->binding;
    if (depth > LIRANO_BRIDGE_MAX_DEPTH || conversion->oversized)
        return NULL;
    if (jsc_value_is_null(value))
        return json_null();
    if (jsc_value_is_boolean(value))
        return g_variant_new_boolean(jsc_value_to_boolean(value));
    if (jsc_value_is_number(value)) {
        const double number = jsc_value_to_double(value);
        if (!isfinite(number))
            return json_null();
        if (number == trunc(number) && fabs(number) <= 9007199254740991.0)
            return g_variant_new_int64((gint64)number);
        return g_variant_new_double(number);
    }
    if (jsc_value_is_string(value)) {
        GVariant *text = text_variant(value, binding->utf8, binding->base64);
        if (text && !within_most(conversion, g_variant_get_size(text))) {
            g_variant_unref(g_variant_ref_sink(text));
            return NULL;
        }
        return text;
    }
    if (!jsc_value_is_object(value) || jsc_value_object_has_property(value, "toJSON"))
        return NULL;
    if (jsc_value_is_typed_array(value))
        return jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT8 ? typed_bytes(value, conversion) : NULL;
    if (jsc_value_is_array_buffer(value))
        return NULL;
    if (jsc_value_is_array(value)) {
        JSCValue *length_value = jsc_value_object_get_property(value, "length");
        const gint32 length = length_value ? jsc_value_to_int32(length_value) : 0;
        g_clear_object(&length_value);
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("av"));
        for (gint32 i = 0; i < length; ++i) {
            JSCValue *item = jsc_value_object_get_property_at_index(value, (guint)i);
            GVariant *converted = !item || skipped(item) ? json_null() : plain_data(item, conversion, depth + 1);
            g_clear_object(&item);
            if (!converted) {
                g_variant_builder_clear(&items);
                return NULL;
            }
            g_variant_builder_add(&items, "v", converted);
        }
        return g_variant_builder_end(&items);
    }
    GVariantBuilder members;
    g_variant_builder_init(&members, G_VARIANT_TYPE("a{sv}"));
    char **names = jsc_value_object_enumerate_properties(value);
    for (char **name = names; name && *name; ++name) {
        JSCValue *member = jsc_value_object_get_property(value, *name);
        if (!member || skipped(member)) {
            g_clear_object(&member);
            continue;
        }
        GVariant *converted = plain_data(member, conversion, depth + 1);
        g_object_unref(member);
        if (!converted) {
            g_variant_builder_clear(&members);
            g_strfreev(names);
            return NULL;
        }
        g_variant_builder_add(&members, "{sv}", *name, converted);
    }
    g_strfreev(names);
    return g_variant_builder_end(&members);
}

/* Runs on the web process main thread when the page calls postMessage. */
static JSCValue *post_message(GPtrArray *arguments, gpointer data)
{
    Binding *binding = data;
    WebKitFrame *frame = g_weak_ref_get(&binding->frame);
    WebKitWebPage *page = g_weak_ref_get(&binding->page);
    JSCContext *context = jsc_context_get_current();
    JSCValue *answer = NULL;
    if (!frame || !page || !context) {
        if (context)
            jsc_context_throw(context, "The page channel is no longer connected.");
        goto out;
    }

    char *json = NULL;
    GVariant *tree = NULL;
    char *origin = frame_origin(frame);
    Conversion conversion = {binding, page, origin, webkit_frame_is_main_frame(frame), 0, 0, FALSE};
    if (arguments->len > 0) {
        JSCValue *body = g_ptr_array_index(arguments, 0);
        if (!jsc_value_is_undefined(body)) {
            tree = plain_data(body, &conversion, 0);
            if (jsc_context_get_exception(context)) {
                /* A getter threw while the body was read. */
                if (tree)
                    g_variant_unref(g_variant_ref_sink(tree));
                ring_release(page, conversion.slots);
                g_free(origin);
                goto out;
            }
            if (!tree && !conversion.oversized) {
                ring_release(page, conversion.slots);
                conversion.slots = 0;
                json = jsc_value_to_json(body, 0);
                if (!json || jsc_context_get_exception(context)) {
                    /* A body that has no JSON form (a cycle, a function) throws,
                     * as the DataCloneError of a native handler would. */
                    g_free(json);
                    if (!jsc_context_get_exception(context))
                        jsc_context_throw(context, "The message body cannot be sent.");
                    g_free(origin);
                    goto out;
                }
                if (strlen(json) > LIRANO_BRIDGE_MOST_BODY_BYTES) {
                    conversion.sent = strlen(json);
                    conversion.oversized = TRUE;
                    g_clear_pointer(&json, g_free);
                }
            }
            if (conversion.oversized) {
                /* Too large for any channel: only its size goes, and the UI
                 * process answers it as its channel answers an oversized body. */
                if (tree)
                    g_variant_unref(g_variant_ref_sink(tree));
                ring_release(page, conversion.slots);
                conversion.slots = 0;
                tree = g_variant_new(LIRANO_BRIDGE_OVERSIZED_TYPE, conversion.sent);
            }
        }
    }
    if (!tree)
        tree = g_variant_new_tuple(NULL, 0);

    WebKitUserMessage *message = webkit_user_message_new(LIRANO_BRIDGE_MESSAGE,
        g_variant_new(LIRANO_BRIDGE_MESSAGE_TYPE, webkit_web_page_get_id(page), webkit_frame_get_id(frame),
                      webkit_frame_is_main_frame(frame), origin, binding->channel, tree, json ? json : ""));
    g_free(origin);
    g_free(json);

    Pending *pending = g_new0(Pending, 1);
    answer = jsc_value_new_promise(context, capture_settlers, pending);
    if (!pending->resolve || !pending->reject) {
        g_object_unref(g_object_ref_sink(message));
        pending_free(pending);
        ring_release(page, conversion.slots);
        goto out;
    }
    pending->slots = conversion.slots;
    webkit_web_page_send_message_to_view(page, message, NULL, reply_received, pending);

out:
    g_clear_object(&frame);
    g_clear_object(&page);
    return answer ? answer : (context ? jsc_value_new_undefined(context) : NULL);
}

static void define_fixed(JSCValue *object, const char *name, JSCValue *value)
{
    /* Neither writable nor configurable: the page cannot swap the function
     * out from under its own later calls. */
    jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
}

/* Runs on the web process main thread whenever a frame gets a fresh window object. */
static void window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer data)
{
    (void)data;
    JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context)
        return;
    /* Made now, before the page's scripts: a page replacing TextEncoder
     * later changes nothing here (and could only spoil its own messages). */
    JSCValue *utf8 = jsc_context_evaluate(context,
        "Function.prototype.call.bind(TextEncoder.prototype.encode, new TextEncoder())", -1);
    JSCValue *base64 = jsc_context_evaluate(context,
        "(() => {"
        "  const Bytes = Uint8Array, set = Bytes.prototype.setFromBase64, apply = Reflect.apply;"
        "  if (typeof set !== 'function') return null;"
        "  const options = Object.freeze(Object.setPrototypeOf({alphabet: 'base64', lastChunkHandling: 'strict'}, null));"
        "  let buffer = null;"
        "  return (text) => {"
        "    if (text.length < " G_STRINGIFY(LIRANO_BRIDGE_MIN_BYTES_TEXT) " || text.length > " G_STRINGIFY(LIRANO_BRIDGE_MAX_BYTES_TEXT) ") return null;"
        "    if (buffer === null) buffer = new Bytes(" G_STRINGIFY(LIRANO_BRIDGE_MAX_BYTES_TEXT) " / 4 * 3);"
        "    try {"
        "      const done = apply(set, buffer, [text, options]);"
        "      return done.read === text.length ? [buffer, done.written, text.length] : null;"
        "    } catch (e) { return null; }"
        "  };"
        "})()", -1);
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        g_clear_object(&utf8);
        g_clear_object(&base64);
    }
    if (base64 && !jsc_value_is_function(base64))
        g_clear_object(&base64);
    JSCValue *handlers = jsc_value_new_object(context, NULL, NULL);
    for (char **name = channels; name && *name; ++name) {
        Binding *binding = g_new0(Binding, 1);
        binding->channel = g_strdup(*name);
        g_weak_ref_init(&binding->frame, frame);
        g_weak_ref_init(&binding->page, page);
        binding->utf8 = utf8 ? g_object_ref(utf8) : NULL;
        binding->base64 = base64 ? g_object_ref(base64) : NULL;
        JSCValue *post = jsc_value_new_function_variadic(context, "postMessage", G_CALLBACK(post_message), binding,
                                                         binding_free, JSC_TYPE_VALUE);
        JSCValue *handler = jsc_value_new_object(context, NULL, NULL);
        define_fixed(handler, "postMessage", post);
        JSCValue *takes_bytes = jsc_value_new_boolean(context, TRUE);
        define_fixed(handler, "takesBytes", takes_bytes);
        g_object_unref(takes_bytes);
        define_fixed(handlers, *name, handler);
        g_object_unref(handler);
        g_object_unref(post);
    }
    JSCValue *namespace = jsc_value_new_object(context, NULL, NULL);
    define_fixed(namespace, "messageHandlers", handlers);
    JSCValue *global = jsc_context_get_global_object(context);
    define_fixed(global, "webkit", namespace);
    if (jsc_context_get_exception(context)) {
        g_warning("lirano bridge: could not install the page channels: %s",
                  jsc_exception_get_message(jsc_context_get_exception(context)));
        jsc_context_clear_exception(context);
    }
    g_clear_object(&utf8);
    g_clear_object(&base64);
    g_object_unref(global);
    g_object_unref(namespace);
    g_object_unref(handlers);
    g_object_unref(context);
}

/* Frames of the requests WebKitGTK does not name.
 *
 * Script dialogs, file choosers and capture-device requests reach the UI
 * process without their frame. So every frame's own ways of raising them are
 * wrapped in its window before any page script runs, and each use is
 * bracketed: the UI process hears "begin" (with the frame's main-frame flag
 * and real origin) before the engine raises the request and "end" after it,
 * and credits the request to the one frame whose bracket is open then. The
 * natives behind a bracket are bound to the frame whose window they were
 * installed in and are reachable only from the wrappers' closures, so a frame
 * can only ever speak for itself. A request that comes with no bracket open
 * (raised some way not wrapped here) is refused. */

static WebKitScriptWorld *requests_world;
static guint32 requests_nonce;
static guint32 requests_serial;

typedef struct {
    GWeakRef frame;
    GWeakRef page;
} RequestFrame;

typedef struct {
    GWeakRef page;
    guint64 token;
    guint64 frame_id;
} RequestEnd;

static RequestFrame *request_frame_new(WebKitWebPage *page, WebKitFrame *frame)
{
    RequestFrame *bound = g_new0(RequestFrame, 1);
    g_weak_ref_init(&bound->frame, frame);
    g_weak_ref_init(&bound->page, page);
    return bound;
}

static void request_frame_free(gpointer data)
{
    RequestFrame *bound = data;
    g_weak_ref_clear(&bound->frame);
    g_weak_ref_clear(&bound->page);
    g_free(bound);
}

static guint64 request_token(guint32 serial)
{
    return ((guint64)requests_nonce << 32) | serial;
}

/* The frame's origin as its own document sees it, read in the requests'
 * private world. */
static char *request_origin(WebKitFrame *frame)
{
    JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, requests_world);
    if (!context)
        return g_strdup("null");
    JSCValue *value = jsc_context_evaluate(context, "self.origin", -1);
    char *origin = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    g_clear_object(&value);
    g_object_unref(context);
    return origin ? origin : g_strdup("null");
}

/* Runs on the web process main thread: opens a bracket of `kind` for the
 * bound frame; the serial that ends it, 0 when the frame is gone. */
static guint request_begin(guint kind, gpointer data)
{
    RequestFrame *bound = data;
    WebKitFrame *frame = g_weak_ref_get(&bound->frame);
    WebKitWebPage *page = g_weak_ref_get(&bound->page);
    guint32 serial = 0;
    if (frame && page && kind >= LIRANO_FRAME_REQUEST_DIALOG && kind <= LIRANO_FRAME_REQUEST_MEDIA) {
        serial = ++requests_serial;
        if (serial == 0)
            serial = ++requests_serial;
        char *origin = request_origin(frame);
        webkit_web_page_send_message_to_view(page,
            webkit_user_message_new(LIRANO_FRAME_REQUEST_BEGIN,
                g_variant_new(LIRANO_FRAME_REQUEST_BEGIN_TYPE, request_token(serial), (guint32)kind,
                              webkit_web_page_get_id(page), webkit_frame_get_id(frame),
                              webkit_frame_is_main_frame(frame), origin)),
            NULL, NULL, NULL);
        g_free(origin);
    }
    g_clear_object(&frame);
    g_clear_object(&page);
    return serial;
}

static void request_send_end(WebKitWebPage *page, guint64 token, guint64 frame_id)
{
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(LIRANO_FRAME_REQUEST_END,
                                g_variant_new(LIRANO_FRAME_REQUEST_END_TYPE, token, frame_id)),
        NULL, NULL, NULL);
}

/* Runs on the web process main thread: closes a bracket the bound frame opened. */
static void request_end(guint serial, gpointer data)
{
    RequestFrame *bound = data;
    WebKitFrame *frame = g_weak_ref_get(&bound->frame);
    WebKitWebPage *page = g_weak_ref_get(&bound->page);
    if (frame && page && serial != 0)
        request_send_end(page, request_token(serial), webkit_frame_get_id(frame));
    g_clear_object(&frame);
    g_clear_object(&page);
}

/* Runs on the web process main thread once the task that clicked is over. */
static gboolean request_end_later(gpointer data)
{
    RequestEnd *end = data;
    WebKitWebPage *page = g_weak_ref_get(&end->page);
    if (page)
        request_send_end(page, end->token, end->frame_id);
    g_clear_object(&page);
    return G_SOURCE_REMOVE;
}

static void request_end_free(gpointer data)
{
    RequestEnd *end = data;
    g_weak_ref_clear(&end->page);
    g_free(end);
}

/* Runs on the web process main thread when a click reaches a file input or
 * its label in the bound frame: the picker, if any, is asked for in the
 * click's own task, so the bracket ends when the main loop is next idle. */
static void request_clicked(gpointer data)
{
    RequestFrame *bound = data;
    const guint serial = request_begin(LIRANO_FRAME_REQUEST_CHOOSER, bound);
    WebKitFrame *frame = serial ? g_weak_ref_get(&bound->frame) : NULL;
    WebKitWebPage *page = serial ? g_weak_ref_get(&bound->page) : NULL;
    if (frame && page) {
        RequestEnd *end = g_new0(RequestEnd, 1);
        g_weak_ref_init(&end->page, page);
        end->token = request_token(serial);
        end->frame_id = webkit_frame_get_id(frame);
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, request_end_later, end, request_end_free);
    }
    g_clear_object(&frame);
    g_clear_object(&page);
}

/* Made in the page world before any page script: the intrinsics it uses are
 * read now, so a page that replaces them later changes nothing here. A
 * dialog is always the wrapper's own window's, whatever `this` the call
 * gave, so the bracket and the dialog name the same frame. A script's click
 * (click(), showPicker(), a dispatched click event) is bracketed while it
 * runs, as the engine asks for the picker within it. A getUserMedia bracket
 * stays open until the promise settles: the permission question comes while
 * it is pending. */
static const char request_wrappers[] =
    "(function (begin, end) {"
    "  'use strict';"
    "  const apply = Reflect.apply, describe = Object.getOwnPropertyDescriptor, define = Object.defineProperty,"
    "        prototypeOf = Object.getPrototypeOf, then = Promise.prototype.then, global = globalThis;"
    "  const eventType = typeof Event === 'function' ? describe(Event.prototype, 'type').get : undefined;"
    "  const DIALOG = " G_STRINGIFY(LIRANO_FRAME_REQUEST_DIALOG) ","
    "        CHOOSER = " G_STRINGIFY(LIRANO_FRAME_REQUEST_CHOOSER) ","
    "        MEDIA = " G_STRINGIFY(LIRANO_FRAME_REQUEST_MEDIA) ";"
    "  const during = (kind, call) => { const serial = begin(kind); try { return call(); } finally { end(serial); } };"
    "  const wrap = (start, name, around) => {"
    "    let owner = start, found;"
    "    while (owner && !(found = describe(owner, name))) owner = prototypeOf(owner);"
    "    if (!found || typeof found.value !== 'function') return;"
    "    const original = found.value;"
    "    const replacement = {[name](...args) { return around(original, this, args); }}[name];"
    "    define(owner, name, {value: replacement, writable: found.writable, enumerable: found.enumerable,"
    "                         configurable: false});"
    "  };"
    "  const ownDialog = (original, self, args) => during(DIALOG, () => apply(original, global, args));"
    "  for (const name of ['alert', 'confirm', 'prompt']) wrap(global, name, ownDialog);"
    "  const click = (original, self, args) => during(CHOOSER, () => apply(original, self, args));"
    "  if (typeof HTMLElement === 'function') wrap(HTMLElement.prototype, 'click', click);"
    "  if (typeof HTMLInputElement === 'function') wrap(HTMLInputElement.prototype, 'showPicker', click);"
    "  if (typeof EventTarget === 'function' && eventType)"
    "    wrap(EventTarget.prototype, 'dispatchEvent', (original, self, args) => {"
    "      let clicks = false;"
    "      try { clicks = apply(eventType, args[0], []) === 'click'; } catch (error) {}"
    "      return clicks ? click(original, self, args) : apply(original, self, args);"
    "    });"
    "  if (typeof MediaDevices === 'function')"
    "    wrap(MediaDevices.prototype, 'getUserMedia', (original, self, args) => {"
    "      const serial = begin(MEDIA);"
    "      let result;"
    "      try { result = apply(original, self, args); } catch (error) { end(serial); throw error; }"
    "      const settled = () => { end(serial); };"
    "      try { apply(then, result, [settled, settled]); } catch (error) { end(serial); }"
    "      return result;"
    "    });"
    "})";

/* Made in the requests' private world: a click on a file input, or on a
 * label of one, anywhere in the frame's document (shadow trees included),
 * seen before any of the page's own listeners. */
static const char request_click_listener[] =
    "(function (clicked) {"
    "  'use strict';"
    "  const file = (node) => node instanceof HTMLInputElement && node.type === 'file';"
    "  const opens = (node) => file(node) || (node instanceof HTMLLabelElement && file(node.control));"
    "  addEventListener('click', (event) => {"
    "    for (const node of event.composedPath())"
    "      if (opens(node)) { clicked(); return; }"
    "  }, true);"
    "})";

static void request_install(JSCContext *context, const char *installer, JSCValue **arguments, guint count)
{
    JSCValue *function = jsc_context_evaluate(context, installer, -1);
    if (function && jsc_value_is_function(function)) {
        JSCValue *ignored = count == 2 ? jsc_value_function_call(function, JSC_TYPE_VALUE, arguments[0], JSC_TYPE_VALUE,
                                                                 arguments[1], G_TYPE_NONE)
                                       : jsc_value_function_call(function, JSC_TYPE_VALUE, arguments[0], G_TYPE_NONE);
        g_clear_object(&ignored);
    }
    if (jsc_context_get_exception(context)) {
        g_warning("lirano bridge: could not bracket the frame's requests: %s",
                  jsc_exception_get_message(jsc_context_get_exception(context)));
        jsc_context_clear_exception(context);
    }
    g_clear_object(&function);
}

/* Runs on the web process main thread whenever a frame gets a fresh window
 * object, before any of its scripts. */
static void requests_window_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame, gpointer data)
{
    (void)data;
    JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (context) {
        JSCValue *natives[2] = {
            jsc_value_new_function(context, NULL, G_CALLBACK(request_begin), request_frame_new(page, frame),
                                   request_frame_free, G_TYPE_UINT, 1, G_TYPE_UINT),
            jsc_value_new_function(context, NULL, G_CALLBACK(request_end), request_frame_new(page, frame),
                                   request_frame_free, G_TYPE_NONE, 1, G_TYPE_UINT),
        };
        request_install(context, request_wrappers, natives, 2);
        g_object_unref(natives[0]);
        g_object_unref(natives[1]);
        g_object_unref(context);
    }
    JSCContext *private_context = webkit_frame_get_js_context_for_script_world(frame, requests_world);
    if (private_context) {
        JSCValue *clicked = jsc_value_new_function(private_context, NULL, G_CALLBACK(request_clicked),
                                                   request_frame_new(page, frame), request_frame_free, G_TYPE_NONE, 0);
        request_install(private_context, request_click_listener, &clicked, 1);
        g_object_unref(clicked);
        g_object_unref(private_context);
    }
}

static void requests_initialize(void)
{
    requests_nonce = g_random_int();
    requests_world = webkit_script_world_new_with_name("lirano-frame-requests");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(requests_window_cleared),
                     NULL);
}

static gboolean valid_channel(const char *name)
{
    if (!name || !*name || strlen(name) > 64)
        return FALSE;
    for (const char *c = name; *c; ++c)
        if (!g_ascii_isalnum(*c))
            return FALSE;
    return TRUE;
}

G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension *extension,
                                                                             GVariant *user_data)
{
    (void)extension;
    requests_initialize();
    if (!user_data || !g_variant_is_of_type(user_data, G_VARIANT_TYPE(LIRANO_BRIDGE_INIT_TYPE))) {
        g_warning("lirano bridge: no channel list; no page channels installed");
        return;
    }
    GPtrArray *names = g_ptr_array_new();
    GVariantIter iter;
    const char *name = NULL;
    g_variant_iter_init(&iter, user_data);
    while (g_variant_iter_next(&iter, "&s", &name))
        if (valid_channel(name))
            g_ptr_array_add(names, g_strdup(name));
    g_ptr_array_add(names, NULL);
    channels = (char **)g_ptr_array_free(names, FALSE);
    origin_world = webkit_script_world_new_with_name("lirano-frame-origin");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                     NULL);
}
