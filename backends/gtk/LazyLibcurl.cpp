// libcurl for the program, loaded when it is first used rather than when
// the program starts. Linking libcurl brings some twenty libraries (TLS,
// Kerberos, LDAP, SSH, IDN…) that the dynamic linker maps and relocates
// before main, about as long as GTK's own, for a library nothing uses
// before the launch screen's first frame. These definitions take the place
// of the few libcurl functions the shell calls (the URL API and the easy
// interface), so the program needs no libcurl at start; the first call maps
// it and each function is looked up once. The tests and tools link libcurl
// as usual. Without libcurl each answers as libcurl does when it fails
// (CURLE_FAILED_INIT, no handle), so the shell shows what is missing.
#include <curl/curl.h>
// The header's argument-count checks would read the definitions below as calls.
#undef curl_easy_setopt
#undef curl_easy_getinfo

#include <cstdarg>

#include "LazyLibrary.h"

namespace {

constinit lirano::gtk::LazyLibrary libcurl("libcurl.so.4");

}  // namespace

#define LIRANO_CURL_REAL(name, ...) LIRANO_LAZY_REAL(libcurl, name, __VA_ARGS__)

extern "C" {

CURLcode curl_global_init(long flags) {
    LIRANO_CURL_REAL(curl_global_init, CURLE_FAILED_INIT);
    return real(flags);
}

CURL* curl_easy_init(void) {
    LIRANO_CURL_REAL(curl_easy_init, nullptr);
    return real();
}

void curl_easy_cleanup(CURL* handle) {
    LIRANO_CURL_REAL(curl_easy_cleanup);
    real(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
    LIRANO_CURL_REAL(curl_easy_perform, CURLE_FAILED_INIT);
    return real(handle);
}

// libcurl reads exactly one argument after the option, of the type the
// option's number range names, and so does this.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    LIRANO_CURL_REAL(curl_easy_setopt, CURLE_FAILED_INIT);
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = real(handle, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_OFF_T)
        result = real(handle, option, va_arg(arguments, void*));  // objects and functions alike
    else if (option < CURLOPTTYPE_BLOB)
        result = real(handle, option, va_arg(arguments, curl_off_t));
    else
        result = real(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    LIRANO_CURL_REAL(curl_easy_getinfo, CURLE_FAILED_INIT);
    va_list arguments;
    va_start(arguments, info);
    void* out = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
    LIRANO_CURL_REAL(curl_easy_strerror, "libcurl is missing");
    return real(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    LIRANO_CURL_REAL(curl_slist_append, nullptr);
    return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
    LIRANO_CURL_REAL(curl_slist_free_all);
    real(list);
}

void curl_free(void* pointer) {
    LIRANO_CURL_REAL(curl_free);
    real(pointer);
}

CURLU* curl_url(void) {
    LIRANO_CURL_REAL(curl_url, nullptr);
    return real();
}

void curl_url_cleanup(CURLU* handle) {
    LIRANO_CURL_REAL(curl_url_cleanup);
    real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** out, unsigned int flags) {
    LIRANO_CURL_REAL(curl_url_get, CURLUE_OUT_OF_MEMORY);
    return real(handle, part, out, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
    LIRANO_CURL_REAL(curl_url_set, CURLUE_OUT_OF_MEMORY);
    return real(handle, part, content, flags);
}

}  // extern "C"
