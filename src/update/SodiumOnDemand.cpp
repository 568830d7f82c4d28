// SPDX-License-Identifier: GPL-3.0-or-later
// libsodium, loaded when the program first checks a signature.
//
// Signatures are checked only when an update is downloaded or put in place;
// linked the usual way, libsodium would be loaded and relocated at every start
// and stay in memory. The functions below stand in for the libsodium functions
// the program calls: the first call loads the library (by the name the build
// found, KD718_LIBSODIUM_SONAME) and every call is passed on to it. A program
// that calls a libsodium function missing here does not link: add it below in
// the same way.
//
// Without the library on the machine every check fails: sodium_init reports
// an error, no key is valid and no signature verifies, so no update is taken.
#include <sodium.h>

#include <dlfcn.h>

namespace {

// The library's own definition of `name`, or null without the library.
template<typename Function> Function* real(const char* name)
{
    static void* const handle = ::dlopen(KD718_LIBSODIUM_SONAME, RTLD_NOW | RTLD_LOCAL);
    return handle ? reinterpret_cast<Function*>(::dlsym(handle, name)) : nullptr;
}

#define KD718_REAL(name) static auto* const fn = real<decltype(::name)>(#name)

} // namespace

extern "C" {

int sodium_init(void)
{
    KD718_REAL(sodium_init);
    return fn ? fn() : -1;
}

int crypto_core_ed25519_is_valid_point(const unsigned char* p)
{
    KD718_REAL(crypto_core_ed25519_is_valid_point);
    return fn ? fn(p) : 0;
}

int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                                const unsigned char* pk)
{
    KD718_REAL(crypto_sign_verify_detached);
    return fn ? fn(sig, m, mlen, pk) : -1;
}

} // extern "C"
