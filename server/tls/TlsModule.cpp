// SPDX-License-Identifier: GPL-3.0-or-later
// sorvaned-tls.so: OpenSSL for sorvaned's TLS port, behind the plain C interface of TlsModule.h.
#include "TlsModule.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

enum ContextProblem
{
    CertificateUnreadable = 1,
    KeyUnreadable = 2,
    KeyMismatch = 3,
    NoContext = 4,
};

void SetText(SorvanedTlsResult* result, const char* text)
{
    std::snprintf(result->Text, sizeof result->Text, "%s", text);
}

void Fail(SorvanedTlsResult* result, int status, const char* text)
{
    result->Status = status;
    result->Bytes = 0;
    SetText(result, text);
}

/// An OpenSSL error code in words: its reason followed by its library in parentheses, or the
/// system's error text for a system error.
void ErrorText(unsigned long code, SorvanedTlsResult* result)
{
    if (ERR_SYSTEM_ERROR(code)) {
        SetText(result, std::strerror(int(ERR_GET_REASON(code))));
        return;
    }
    const char* reason = ERR_reason_error_string(code);
    const char* library = ERR_lib_error_string(code);
    if (!reason)
        SetText(result, "unknown TLS error");
    else if (library)
        std::snprintf(result->Text, sizeof result->Text, "%s (%s)", reason, library);
    else
        SetText(result, reason);
}

void FailWithCode(unsigned long code, SorvanedTlsResult* result)
{
    result->Status = SorvanedTlsFailed;
    result->Bytes = 0;
    ErrorText(code, result);
}

/// Why a handshake failed, from OpenSSL's error queue or the system's error: the reason only.
void HandshakeProblem(int sslError, SorvanedTlsResult* result)
{
    result->Status = SorvanedTlsFailed;
    if (unsigned long code = ERR_peek_last_error(); code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason)
            SetText(result, reason);
        else
            std::snprintf(result->Text, sizeof result->Text, "error %lu", code);
    } else if (sslError == SSL_ERROR_SYSCALL) {
        SetText(result, errno != 0 ? std::strerror(errno) : "connection closed");
    } else if (sslError == SSL_ERROR_ZERO_RETURN) {
        SetText(result, "closed by the client");
    } else {
        std::snprintf(result->Text, sizeof result->Text, "TLS error %d", sslError);
    }
}

/// True (with the status set) when OpenSSL waits for the socket.
bool Waits(int sslError, SorvanedTlsResult* result)
{
    if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE)
        return false;
    result->Status = sslError == SSL_ERROR_WANT_WRITE ? SorvanedTlsWantWrite : SorvanedTlsWantRead;
    result->Bytes = 0;
    return true;
}

void FingerprintText(X509* certificate, SorvanedTlsResult* result)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) {
        SetText(result, "(none)");
        return;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (unsigned int i = 0; i < size && at + 3 < sizeof result->Text; ++i) {
        if (i > 0)
            result->Text[at++] = ':';
        result->Text[at++] = Hex[digest[i] >> 4];
        result->Text[at++] = Hex[digest[i] & 0xf];
    }
    result->Text[at] = '\0';
}

void* NewContext(const char* certificate, const char* key, SorvanedTlsResult* result)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        FailWithCode(ERR_get_error(), result);
        result->Status = NoContext;
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // TLS 1.2 with forward secrecy and authenticated encryption only (TLS 1.3 has nothing else).
    SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20");
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                     SSL_OP_NO_TICKET);
    // Monitors connect once and stay: no session resumption to keep state for.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(context, 0);
    // An idle connection gives its record buffers back: a line a second needs none in between.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    int problem = 0;
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(context, certificate) != 1)
        problem = CertificateUnreadable;
    else if (ERR_clear_error(), SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) != 1)
        problem = KeyUnreadable;
    if (problem != 0) {
        FailWithCode(ERR_get_error(), result);
        result->Status = problem;
        SSL_CTX_free(context);
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        Fail(result, KeyMismatch, "");
        SSL_CTX_free(context);
        return nullptr;
    }
    result->Status = SorvanedTlsDone;
    FingerprintText(SSL_CTX_get0_certificate(context), result);
    return context;
}

void FreeContext(void* context)
{
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void* NewSession(void* context, int fd)
{
    SSL* session = SSL_new(static_cast<SSL_CTX*>(context));
    if (session && SSL_set_fd(session, fd) != 1) {
        SSL_free(session);
        return nullptr;
    }
    return session;
}

void FreeSession(void* session)
{
    SSL_free(static_cast<SSL*>(session));
}

void Handshake(void* session, SorvanedTlsResult* result)
{
    SSL* ssl = static_cast<SSL*>(session);
    ERR_clear_error();
    int done = SSL_accept(ssl);
    if (done == 1) {
        result->Status = SorvanedTlsDone;
        result->Bytes = 0;
        std::snprintf(result->Text, sizeof result->Text, "%s %s", SSL_get_version(ssl),
                      SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
        return;
    }
    int sslError = SSL_get_error(ssl, done);
    if (!Waits(sslError, result))
        HandshakeProblem(sslError, result);
}

/// Runs one SSL_read or SSL_write (call) on the session. True when it moved bytes or waits for
/// the socket, with the result set; otherwise sslError tells what OpenSSL says went wrong, and
/// errno is the system's error.
template <typename Call> bool Transfer(SSL* ssl, Call&& call, SorvanedTlsResult* result, int& sslError)
{
    ERR_clear_error();
    errno = 0;
    int moved = call();
    if (moved > 0) {
        result->Status = SorvanedTlsDone;
        result->Bytes = std::size_t(moved);
        return true;
    }
    sslError = SSL_get_error(ssl, moved);
    return Waits(sslError, result);
}

void Read(void* session, char* buffer, size_t size, SorvanedTlsResult* result)
{
    SSL* ssl = static_cast<SSL*>(session);
    int sslError = SSL_ERROR_NONE;
    if (Transfer(
            ssl, [&] { return SSL_read(ssl, buffer, int(size)); }, result, sslError))
        return;
    if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && errno == 0))
        Fail(result, SorvanedTlsEnd, "");
    else if (sslError == SSL_ERROR_SYSCALL)
        Fail(result, SorvanedTlsFailed, std::strerror(errno));
    else
        FailWithCode(ERR_peek_last_error(), result);
}

void Write(void* session, const char* data, size_t size, SorvanedTlsResult* result)
{
    SSL* ssl = static_cast<SSL*>(session);
    int sslError = SSL_ERROR_NONE;
    if (Transfer(
            ssl, [&] { return SSL_write(ssl, data, int(size)); }, result, sslError))
        return;
    if (sslError == SSL_ERROR_SYSCALL && errno != 0)
        Fail(result, SorvanedTlsFailed, std::strerror(errno));
    else if (unsigned long code = ERR_peek_last_error(); code != 0)
        FailWithCode(code, result);
    else
        Fail(result, SorvanedTlsFailed, std::strerror(ECONNRESET));
}

void Shutdown(void* session)
{
    ERR_clear_error();
    SSL_shutdown(static_cast<SSL*>(session)); // one try: the few bytes fit, or the client never gets them
}

constexpr SorvanedTlsApi Api{
    SorvanedTlsVersion, NewContext, FreeContext, NewSession, FreeSession, Handshake, Read, Write, Shutdown,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const SorvanedTlsApi* sorvaned_tls_api()
{
    return &Api;
}
