// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestCertificate.h"

#include <QString>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

/// A traffic server on a thread of its own with a blocking POSIX socket, for a peer that must send
/// faster than an event loop would let it. It listens on 127.0.0.1 (port chosen by the system) and
/// plays its script on the first connection, in clear or over TLS (OpenSSL on the same blocking
/// socket, so a send blocks while the client's window is full, as in clear). Every wait is bounded;
/// the destructor cuts the connection and joins the thread, also when a test failed half-way.
class BlockingPeer
{
public:
    using Script = std::function<void(BlockingPeer&)>;

    /// certificate: each connection speaks TLS with it, its handshake done before the script starts;
    /// nullptr: plain TCP. receiveBuffer: the system's receive buffer of each connection in bytes
    /// (0: the default). Port() is 0 when the peer cannot listen or the certificate cannot be loaded.
    explicit BlockingPeer(const TestCertificate* certificate = nullptr, int receiveBuffer = 0)
    {
        if (certificate) {
            FContext = SSL_CTX_new(TLS_server_method());
            if (!FContext ||
                SSL_CTX_use_certificate_file(FContext, qPrintable(certificate->Certificate),
                                             SSL_FILETYPE_PEM) != 1 ||
                SSL_CTX_use_PrivateKey_file(FContext, qPrintable(certificate->Key), SSL_FILETYPE_PEM) != 1)
                return;
        }
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener >= 0 && receiveBuffer > 0) // inherited by the accepted connections
            ::setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 4) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        FPort = ntohs(address.sin_port);
    }

    ~BlockingPeer()
    {
        FStop = true;
        const int connection = FConnection.exchange(-1);
        if (connection >= 0)
            ::shutdown(connection, SHUT_RDWR); // wakes a blocked send or receive
        if (FThread.joinable())
            FThread.join();
        if (FTls)
            SSL_free(FTls);
        if (connection >= 0)
            ::close(connection);
        if (FListener >= 0)
            ::close(FListener);
        if (FContext)
            SSL_CTX_free(FContext);
    }

    BlockingPeer(const BlockingPeer&) = delete;
    BlockingPeer& operator=(const BlockingPeer&) = delete;

    quint16 Port() const { return FPort; }

    /// Starts the script on the first connection that arrives within 10 s.
    void Run(Script script) { Run(std::vector<Script>{std::move(script)}); }

    /// Plays the scripts on consecutive connections, each arriving within 10 s of the last script's
    /// end; a connection still open when the next one comes is closed.
    void Run(std::vector<Script> scripts)
    {
        FThread = std::thread([this, scripts = std::move(scripts)] {
            // A send to a client that has gone raises SIGPIPE where OpenSSL writes; this thread
            // takes the error instead.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            for (const Script& script : scripts) {
                pollfd listening{FListener, POLLIN, 0};
                if (FStop || ::poll(&listening, 1, 10000) != 1) {
                    Fail("no connection within 10 s");
                    return;
                }
                const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) {
                    Fail("accept failed");
                    return;
                }
                const timeval limit{10, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                if (FContext) // bounds the handshake and every TLS read, which block on the socket
                    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                const int previous = FConnection.exchange(connection);
                if (previous >= 0)
                    ::close(previous);
                if (FContext && !Handshake(connection))
                    return;
                script(*this);
            }
        });
    }

    /// Why the script stopped early; empty when it ran through.
    QString Failure() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FFailure;
    }

    // For the script.

    /// Receives exactly text.size() bytes within 10 s and compares them with text.
    bool Expect(std::string_view text)
    {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < text.size() && !FStop) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{FConnection, POLLIN, 0};
            const bool buffered = FTls && SSL_pending(FTls) > 0;
            if (left.count() <= 0 || (!buffered && ::poll(&readable, 1, static_cast<int>(left.count())) != 1))
                break;
            char buffer[256];
            const std::size_t want = std::min(sizeof buffer, text.size() - received.size());
            const ssize_t n = ReceiveSome(buffer, want);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        if (received == text)
            return true;
        Fail("expected \"" + std::string(text) + "\", received \"" + received + "\"");
        return false;
    }

    /// Sends all of data, blocking while the client's window is full.
    bool SendAll(std::string_view data)
    {
        while (!data.empty() && !FStop) {
            const ssize_t n = SendSome(data);
            if (n <= 0) {
                Fail("send failed");
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return data.empty();
    }

    /// Answers the login and reads the interface selection.
    bool LogIn(std::string_view selection)
    {
        return Expect("PASS pw\r\n") && SendAll("PASS OK\r\n") && Expect(selection);
    }

    /// Sends chunk again and again until the client ends the connection (or 60 s have passed);
    /// returns the bytes sent. Not a failure: the client is expected to end it.
    std::size_t Flood(std::string_view chunk)
    {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!FStop && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = SendSome(chunk);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    /// Ends the connection with a reset (RST) instead of an orderly close (over TLS without its
    /// close_notify).
    void Reset()
    {
        const int connection = FConnection.exchange(-1);
        if (connection < 0)
            return;
        const linger hard{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(connection);
    }

    /// Keeps the connection open until the peer is destroyed.
    void Linger()
    {
        while (!FStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    /// The server's side of the TLS handshake on connection; false (a failure noted) when it fails.
    bool Handshake(int connection)
    {
        if (FTls)
            SSL_free(FTls);
        FTls = SSL_new(FContext);
        if (FTls && SSL_set_fd(FTls, connection) == 1 && SSL_accept(FTls) == 1)
            return true;
        char reason[256] = "no reason given";
        if (const unsigned long error = ERR_get_error())
            ERR_error_string_n(error, reason, sizeof reason);
        Fail(std::string("TLS handshake failed: ") + reason);
        return false;
    }

    /// One send or TLS write of data (all of it over TLS); the bytes taken, or <= 0 on failure.
    ssize_t SendSome(std::string_view data)
    {
        if (!FTls)
            return ::send(FConnection, data.data(), data.size(), MSG_NOSIGNAL);
        const int size = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
        return SSL_write(FTls, data.data(), size);
    }

    /// One receive or TLS read of size bytes at most; the bytes read, or <= 0 at the end or on failure.
    ssize_t ReceiveSome(char* buffer, std::size_t size)
    {
        if (!FTls)
            return ::recv(FConnection, buffer, size, 0);
        return SSL_read(FTls, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }

    void Fail(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FFailure.isEmpty())
            FFailure = QString::fromStdString(why);
    }

    SSL_CTX* FContext = nullptr; // set: every connection speaks TLS
    SSL* FTls = nullptr;         // the current connection's TLS state; used by the thread only, until it ends
    int FListener = -1;
    quint16 FPort = 0;
    std::atomic<int> FConnection{-1};
    std::atomic<bool> FStop{false};
    mutable std::mutex FMutex;
    QString FFailure;
    std::thread FThread;
};
