// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsTransport.h"

#include "tls/TlsModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

namespace {

/// Where the module is: beside the executable (in the build folder), else where an install puts
/// it, found from the executable's folder, so that a package or an install under any prefix
/// finds its own.
std::string FindModule()
{
    char self[PATH_MAX];
    ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = size > 0 ? std::string(self, std::size_t(size)) : std::string("./");
    folder.erase(folder.find_last_of('/') + 1);
    std::string beside = folder + SORVANED_TLS_MODULE_NAME;
    if (::access(beside.c_str(), R_OK) == 0)
        return beside;
    return folder + SORVANED_TLS_MODULE_FROM_BINDIR "/" SORVANED_TLS_MODULE_NAME;
}

/// TLS on the socket itself, driven from the same event loop: OpenSSL reads from and writes to
/// the non-blocking socket, and when it has to wait the transport waits for the socket to be
/// ready, then calls it again. Results are reported from the event loop, one call at a time.
class TlsTransport final : public Transport
{
public:
    TlsTransport(asio::ip::tcp::socket socket, const SorvanedTlsApi& api, void* session)
        : Transport(std::move(socket))
        , FApi(api)
        , FSession(session)
    {}
    ~TlsTransport() override { FApi.FreeSession(FSession); }

    bool Encrypted() const override { return true; }

    void Handshake(std::shared_ptr<TransportEvents> events) override
    {
        SorvanedTlsResult result{};
        FApi.Handshake(FSession, &result);
        if (Waiting(result.Status, events,
                    [this](std::shared_ptr<TransportEvents> again, const TransportError& error) {
                        if (error)
                            again->OnHandshake(error, {});
                        else
                            Handshake(std::move(again));
                    }))
            return;
        TransportError error;
        if (result.Status != SorvanedTlsDone)
            error = {TransportError::Kind::Failed, result.Text};
        asio::post(FSocket.get_executor(),
                   [events = std::move(events), error = std::move(error), text = std::string(result.Text)] {
                       events->OnHandshake(error, text);
                   });
    }

    void Read(char* buffer, std::size_t size, std::shared_ptr<TransportEvents> events) override
    {
        SorvanedTlsResult result{};
        FApi.Read(FSession, buffer, size, &result);
        if (Waiting(
                result.Status, events,
                [this, buffer, size](std::shared_ptr<TransportEvents> again, const TransportError& error) {
                    if (error)
                        again->OnRead(error, 0);
                    else
                        Read(buffer, size, std::move(again));
                }))
            return;
        // As a plain read does, the bytes are handled from the event loop, one read at a time.
        asio::post(FSocket.get_executor(), [events = std::move(events), error = ErrorOf(result),
                                            got = result.Bytes] { events->OnRead(error, got); });
    }

    void Write(std::string_view data, std::shared_ptr<TransportEvents> events) override
    {
        FWriting = data;
        FWritten = 0;
        ContinueWrite(std::move(events));
    }

    void ShutdownSend() override
    {
        FApi.Shutdown(FSession);
        asio::error_code ignored;
        FSocket.shutdown(asio::socket_base::shutdown_send, ignored);
    }

private:
    static TransportError ErrorOf(const SorvanedTlsResult& result)
    {
        if (result.Status == SorvanedTlsEnd)
            return {TransportError::Kind::End, {}};
        if (result.Status == SorvanedTlsFailed)
            return {TransportError::Kind::Failed, result.Text};
        return {};
    }

    void ContinueWrite(std::shared_ptr<TransportEvents> events)
    {
        TransportError error;
        while (FWritten < FWriting.size()) {
            SorvanedTlsResult result{};
            FApi.Write(FSession, FWriting.data() + FWritten, FWriting.size() - FWritten, &result);
            if (result.Status == SorvanedTlsDone) {
                FWritten += result.Bytes;
                continue;
            }
            if (Waiting(result.Status, events,
                        [this](std::shared_ptr<TransportEvents> again, const TransportError& waitError) {
                            if (waitError)
                                again->OnWrite(waitError);
                            else
                                ContinueWrite(std::move(again));
                        }))
                return;
            error = ErrorOf(result);
            break;
        }
        asio::post(FSocket.get_executor(),
                   [events = std::move(events), error = std::move(error)] { events->OnWrite(error); });
    }

    /// When OpenSSL waits for the socket: waits until the socket can do what it asked for, then
    /// calls next (with the wait's error, if any); true. False when it does not wait.
    template <typename Next>
    bool Waiting(int status, const std::shared_ptr<TransportEvents>& events, Next&& next)
    {
        if (status != SorvanedTlsWantRead && status != SorvanedTlsWantWrite)
            return false;
        FSocket.async_wait(status == SorvanedTlsWantWrite ? asio::ip::tcp::socket::wait_write
                                                          : asio::ip::tcp::socket::wait_read,
                           [this, events, next = std::forward<Next>(next)](const asio::error_code& error) {
                               // Closed meanwhile: its descriptor number may be another socket's by now.
                               if (!error && !FSocket.is_open())
                                   return;
                               next(events, TransportError::From(error));
                           });
        return true;
    }

    const SorvanedTlsApi& FApi;
    void* FSession;
    std::string_view FWriting;
    std::size_t FWritten = 0; // bytes of FWriting passed to OpenSSL
};

} // namespace

TlsServer::TlsServer(const std::string& certificate, const std::string& key)
{
    const std::string path = FindModule();
    FModule = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FModule)
        throw std::runtime_error("cannot load the TLS module: " + std::string(::dlerror()));
    auto entry = reinterpret_cast<const SorvanedTlsApi* (*)()>(::dlsym(FModule, SorvanedTlsEntry));
    FApi = entry ? entry() : nullptr;
    if (!FApi || FApi->Version != SorvanedTlsVersion) {
        ::dlclose(FModule);
        throw std::runtime_error("the TLS module " + path + " does not belong to this sorvaned");
    }
    SorvanedTlsResult result{};
    FContext = FApi->NewContext(certificate.c_str(), key.c_str(), &result);
    if (!FContext) {
        ::dlclose(FModule);
        switch (result.Status) {
        case 1:
            throw std::runtime_error("cannot read the TLS certificate " + certificate + ": " + result.Text);
        case 2:
            throw std::runtime_error("cannot read the TLS key " + key + ": " + result.Text);
        case 3:
            throw std::runtime_error("the TLS key " + key + " does not belong to the certificate " +
                                     certificate);
        default:
            throw std::runtime_error(std::string("cannot make a TLS context: ") + result.Text);
        }
    }
    FFingerprint = result.Text;
}

TlsServer::~TlsServer()
{
    FApi->FreeContext(FContext);
    // The module stays loaded: OpenSSL keeps state of its own until the process ends.
}

std::unique_ptr<Transport> TlsServer::NewTransport(asio::ip::tcp::socket socket)
{
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    void* session = FApi->NewSession(FContext, socket.native_handle());
    if (!session)
        return nullptr;
    return std::make_unique<TlsTransport>(std::move(socket), *FApi, session);
}
