// SPDX-License-Identifier: GPL-3.0-or-later
// libcurl, loaded when the program first calls it.
//
// The program's first request is the version check, ten seconds after the
// start. Linked the usual way, libcurl and the libraries it brings along (TLS,
// Kerberos, LDAP, SSH, IDN: some 25 of them) are loaded, relocated and
// initialised before the window can appear, and stay in memory whether a
// request is ever made or not. The functions below stand in for the libcurl
// functions the program calls: the first call loads the library (by the name
// the build found, KD718_LIBCURL_SONAME) and every call is passed on to it.
// A program that calls a libcurl function missing here does not link: add it
// below in the same way. Once no client uses it any more (the version check is
// over), the library is unloaded again (UnloadLibcurl), and with it the
// libraries it brought along, except those that pin themselves (OpenSSL's).
//
// Without the library on the machine, the calls fail as libcurl reports
// failures (CURLE_FAILED_INIT, a null handle), so a request fails and nothing
// else does.
#define CURL_DISABLE_TYPECHECK // the type-checking macros would rename the definitions
#include <curl/curl.h>

#include "http/CurlLibrary.h"

#include <cstdarg>
#include <dlfcn.h>
#include <mutex>

namespace {

// The loaded library, while the program uses it (see UnloadLibcurl).
std::mutex& libraryLock()
{
    static std::mutex lock;
    return lock;
}
void* loaded = nullptr;

// The library's own definition of `name`, or null without the library. Looked
// up on every call: the library may have been unloaded and loaded again since.
template<typename Function> Function* real(const char* name)
{
    std::lock_guard lock(libraryLock());
    if (!loaded)
        loaded = ::dlopen(KD718_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    return loaded ? reinterpret_cast<Function*>(::dlsym(loaded, name)) : nullptr;
}

#define KD718_REAL(name) auto* const fn = real<decltype(::name)>(#name)

// The one argument of a setopt call, read as the type that the option's number
// says it is (libcurl's own rule: a long, an object pointer, a function
// pointer, a curl_off_t or a blob pointer), and passed on as that type.
template<typename Handle, typename Option, typename Result>
Result forwardOption(Result (*fn)(Handle*, Option, ...), Handle* handle, Option option, va_list args, Result failed)
{
    if (!fn)
        return failed;
    const long kind = long(option) / 10000 * 10000;
    switch (kind) {
    case CURLOPTTYPE_LONG: return fn(handle, option, va_arg(args, long));
    case CURLOPTTYPE_FUNCTIONPOINT: return fn(handle, option, va_arg(args, void (*)()));
    case CURLOPTTYPE_OFF_T: return fn(handle, option, va_arg(args, curl_off_t));
    default: // object pointers, strings, lists, callback data, blobs
        return fn(handle, option, va_arg(args, void*));
    }
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    KD718_REAL(curl_global_init);
    return fn ? fn(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void)
{
    KD718_REAL(curl_global_cleanup);
    if (fn)
        fn();
}

CURLM* curl_multi_init(void)
{
    KD718_REAL(curl_multi_init);
    return fn ? fn() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...)
{
    KD718_REAL(curl_multi_setopt);
    va_list args;
    va_start(args, option);
    const CURLMcode result = forwardOption(fn, multi, option, args, CURLM_BAD_HANDLE);
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy)
{
    KD718_REAL(curl_multi_add_handle);
    return fn ? fn(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy)
{
    KD718_REAL(curl_multi_remove_handle);
    return fn ? fn(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running)
{
    KD718_REAL(curl_multi_socket_action);
    return fn ? fn(multi, socket, events, running) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    KD718_REAL(curl_multi_info_read);
    if (fn)
        return fn(multi, queued);
    if (queued)
        *queued = 0;
    return nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    KD718_REAL(curl_multi_cleanup);
    return fn ? fn(multi) : CURLM_BAD_HANDLE;
}

CURL* curl_easy_init(void)
{
    KD718_REAL(curl_easy_init);
    return fn ? fn() : nullptr;
}

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...)
{
    KD718_REAL(curl_easy_setopt);
    va_list args;
    va_start(args, option);
    const CURLcode result = forwardOption(fn, easy, option, args, CURLE_FAILED_INIT);
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...)
{
    KD718_REAL(curl_easy_getinfo);
    // Every piece of information is written through the one pointer given.
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return fn ? fn(easy, info, out) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* easy)
{
    KD718_REAL(curl_easy_perform);
    return fn ? fn(easy) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* easy)
{
    KD718_REAL(curl_easy_cleanup);
    if (fn)
        fn(easy);
}

const char* curl_easy_strerror(CURLcode code)
{
    KD718_REAL(curl_easy_strerror);
    return fn ? fn(code) : "libcurl (" KD718_LIBCURL_SONAME ") could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    KD718_REAL(curl_slist_append);
    return fn ? fn(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    KD718_REAL(curl_slist_free_all);
    if (fn)
        fn(list);
}

} // extern "C"

namespace http {

void UnloadLibcurl()
{
    std::lock_guard lock(libraryLock());
    if (loaded)
        ::dlclose(loaded);
    loaded = nullptr;
}

} // namespace http
