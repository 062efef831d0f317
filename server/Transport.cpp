// SPDX-License-Identifier: GPL-3.0-or-later
#include "Transport.h"

// Carries a connection's bytes over its bare TCP socket with Asio and turns Asio's error codes
// into TransportError for the reports. The handshake, read and write each move the shared events
// pointer into their handler, which keeps that object alive until it hears how the work ended.
TransportError TransportError::From(const asio::error_code& error)
{
    if (!error)
        return {};
    if (error == asio::error::eof)
        return {Kind::End, error.message()};
    return {Kind::Failed, error.message()};
}

void PlainTransport::Handshake(std::shared_ptr<TransportEvents> events)
{
    // There is nothing to negotiate, but calling OnHandshake directly would run the caller's
    // handler inside its own call, so it is posted.
    asio::post(FSocket.get_executor(), [events = std::move(events)] { events->OnHandshake({}, {}); });
}

void PlainTransport::Read(char* buffer, std::size_t size, std::shared_ptr<TransportEvents> events)
{
    FSocket.async_read_some(asio::buffer(buffer, size),
                            [events = std::move(events)](const asio::error_code& error, std::size_t got) {
                                events->OnRead(TransportError::From(error), got);
                            });
}

void PlainTransport::Write(std::string_view data, std::shared_ptr<TransportEvents> events)
{
    asio::async_write(FSocket, asio::buffer(data.data(), data.size()),
                      [events = std::move(events)](const asio::error_code& error, std::size_t) {
                          events->OnWrite(TransportError::From(error));
                      });
}

void PlainTransport::ShutdownSend()
{
    // The client may already be gone, and a failed shutdown must not throw here.
    asio::error_code ignored;
    FSocket.shutdown(asio::socket_base::shutdown_send, ignored);
}
