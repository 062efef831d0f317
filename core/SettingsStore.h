#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Where the monitor's counters come from.
enum class TrafficSource
{
    Sorvaned,     // the traffic server's line protocol over TCP
    NodeExporter, // the metrics page of Prometheus' node_exporter over HTTP(S)
};

/// The stored settings. An absent value is one that was never written; a store without Source,
/// User and Https describes the traffic server, as before those values existed, and one without Tls
/// its plain port.
struct SettingsRecord
{
    std::optional<std::string> Host;
    std::optional<std::int32_t> Port;
    std::optional<std::string> Interface;
    std::optional<std::string> Password; // in clear here; the store keeps it protected
    std::optional<bool> NewItf;
    std::optional<bool> NewColor;
    std::optional<bool> LogData;
    std::optional<bool> ShowTrafficInTitle;
    std::optional<TrafficSource> Source; // absent: the traffic server
    std::optional<std::string> User;     // node_exporter: basic authentication with Password when not empty
    std::optional<bool> Https;           // node_exporter: fetch the page over TLS
    std::optional<bool> Tls;             // traffic server: its TLS port, the certificate pinned
    std::optional<std::string> TlsFingerprint; // the pinned certificate's SHA-256 ("AB:CD:..."); empty: none

    friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

/// Result of reading the store: the values read, in the order Host, Port, Interface, Password,
/// NewItf, NewColor, LogData, ShowTrafficInTitle, Source, User, Https, Tls, TlsFingerprint, up to
/// the first that could not be read.
struct SettingsLoad
{
    SettingsRecord Values;
    std::string Error; // empty when every stored value was read; otherwise names the failing value
};

/// Per-user settings store.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    /// Opens the store (creating it when missing) and reads every value that exists.
    virtual SettingsLoad Load() = 0;

    /// Writes every value of record that is present, in the order of the record, and returns an
    /// empty text, or the reason the save failed (nothing is then changed in the store).
    virtual std::string Save(const SettingsRecord& record) = 0;
};
