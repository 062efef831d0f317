// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// How a read or write ended when it did not simply succeed.
struct TransportError
{
    enum class Kind
    {
        None,   // done
        End,    // the client closed its side (Text as a failed write reports it)
        Failed, // Text says why
    };
    Kind What = Kind::None;
    std::string Text;

    explicit operator bool() const { return What != Kind::None; }
    static TransportError From(const asio::error_code& error);
};

/// Where a transport reports the end of what it was asked to do. Every report comes from the
/// event loop, never from within the call that started the work.
class TransportEvents
{
public:
    virtual ~TransportEvents() = default;
    /// The handshake is over: description names the protocol and cipher ("TLSv1.3 NAME").
    virtual void OnHandshake(const TransportError& error, const std::string& description) = 0;
    virtual void OnRead(const TransportError& error, std::size_t size) = 0;
    virtual void OnWrite(const TransportError& error) = 0;
};

/// What a connection reads from and writes to: its TCP socket, plain or inside TLS. The events
/// object given with each call is kept alive until its report.
class Transport
{
public:
    explicit Transport(asio::ip::tcp::socket socket)
        : FSocket(std::move(socket))
    {}
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    /// True when a handshake must come before the first read.
    virtual bool Encrypted() const = 0;
    virtual void Handshake(std::shared_ptr<TransportEvents> events) = 0;
    /// Reads what has come, up to size bytes, into buffer, which must stay until the report.
    virtual void Read(char* buffer, std::size_t size, std::shared_ptr<TransportEvents> events) = 0;
    /// Writes all of data, which must stay until the report.
    virtual void Write(std::string_view data, std::shared_ptr<TransportEvents> events) = 0;
    /// Ends what this side sends (TLS: its close_notify first); reading goes on.
    virtual void ShutdownSend() = 0;

    asio::ip::tcp::socket& Socket() { return FSocket; }

protected:
    asio::ip::tcp::socket FSocket;
};

/// The plain TCP transport: Asio's own reads and writes.
class PlainTransport final : public Transport
{
public:
    using Transport::Transport;
    bool Encrypted() const override { return false; }
    void Handshake(std::shared_ptr<TransportEvents> events) override;
    void Read(char* buffer, std::size_t size, std::shared_ptr<TransportEvents> events) override;
    void Write(std::string_view data, std::shared_ptr<TransportEvents> events) override;
    void ShutdownSend() override;
};
