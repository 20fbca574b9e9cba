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
#include <string.h>
#include <webkit/webkit-web-process-extension.h>

#include "../BridgeProtocol.h"

static WebKitScriptWorld *origin_world;
static char **channels;

typedef struct {
    char *channel;
    GWeakRef frame;
    GWeakRef page;
} Binding;

typedef struct {
    JSCValue *resolve;
    JSCValue *reject;
} Pending;

static void binding_free(gpointer data)
{
    Binding *binding = data;
    g_free(binding->channel);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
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
    if (arguments->len > 0) {
        JSCValue *body = g_ptr_array_index(arguments, 0);
        if (!jsc_value_is_undefined(body)) {
            json = jsc_value_to_json(body, 0);
            if (!json || jsc_context_get_exception(context)) {
                /* A body that has no JSON form (a cycle, a function) throws,
                 * as the DataCloneError of a native handler would. */
                g_free(json);
                if (!jsc_context_get_exception(context))
                    jsc_context_throw(context, "The message body cannot be sent.");
                goto out;
            }
        }
    }

    char *origin = frame_origin(frame);
    WebKitUserMessage *message = webkit_user_message_new(LIRANO_BRIDGE_MESSAGE,
        g_variant_new(LIRANO_BRIDGE_MESSAGE_TYPE, webkit_web_page_get_id(page), webkit_frame_get_id(frame),
                      webkit_frame_is_main_frame(frame), origin, binding->channel, json ? json : ""));
    g_free(origin);
    g_free(json);

    Pending *pending = g_new0(Pending, 1);
    answer = jsc_value_new_promise(context, capture_settlers, pending);
    if (!pending->resolve || !pending->reject) {
        g_object_unref(g_object_ref_sink(message));
        pending_free(pending);
        goto out;
    }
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
    JSCValue *handlers = jsc_value_new_object(context, NULL, NULL);
    for (char **name = channels; name && *name; ++name) {
        Binding *binding = g_new0(Binding, 1);
        binding->channel = g_strdup(*name);
        g_weak_ref_init(&binding->frame, frame);
        g_weak_ref_init(&binding->page, page);
        JSCValue *post = jsc_value_new_function_variadic(context, "postMessage", G_CALLBACK(post_message), binding,
                                                         binding_free, JSC_TYPE_VALUE);
        JSCValue *handler = jsc_value_new_object(context, NULL, NULL);
        define_fixed(handler, "postMessage", post);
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
    g_object_unref(global);
    g_object_unref(namespace);
    g_object_unref(handlers);
    g_object_unref(context);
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
