// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

/// Where the monitor's counters come from.
enum class TrafficSource
{
    Sorvaned,     // the traffic server's line protocol over TCP
    NodeExporter, // the metrics page of Prometheus' node_exporter over HTTP(S)
    Prometheus,   // the query API of a Prometheus server (or one that speaks it) over HTTP(S)
};

/// How each TrafficSource is stored, in the order of the enumeration.
inline constexpr std::string_view TrafficSourceNames[] = {"sorvaned", "node_exporter", "prometheus"};

inline std::string_view TrafficSourceName(TrafficSource source)
{
    return TrafficSourceNames[static_cast<std::size_t>(source)];
}

inline std::optional<TrafficSource> TrafficSourceFromName(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(TrafficSourceNames); ++i)
        if (name == TrafficSourceNames[i])
            return static_cast<TrafficSource>(i);
    return std::nullopt;
}

/// The stored settings. An absent value is one that was never written; a store without Source,
/// User and Https describes the traffic server, as before those values existed, and one without Tls
/// its plain port. Every member has its row in SettingFields below.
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
    // Prometheus: the watched device is Interface; User and Password or BearerToken over Https only.
    std::optional<std::string> PathPrefix; // the server's API under a prefix ("/prometheus"); empty: none
    std::optional<std::string> Instance;   // the instance label; empty: every instance, summed
    std::optional<std::string> Job;        // the job label; empty: any
    std::optional<std::string>
        LabelFilter; // further matchers (job="routers"); one that does not parse is left out
    std::optional<std::string> BearerToken; // in clear here; the store keeps it protected
    std::optional<bool> UsageRecord;        // keep the usage record; absent: on
    std::optional<std::int32_t> BillingDay; // first day of the month the usage counts in, 1..28; absent: 1
    std::optional<std::string> Units; // how rates and amounts are written (UnitsOf): absent or a name this
                                      // version does not know means the texts of old; kept as read
    std::optional<std::string> Allowance; // monthly allowance in bytes, decimal digits; 0 or absent: none
    std::optional<std::string> AllowanceDirection; // what it counts: "both", "received", "sent"

    friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

/// How a setting is stored and read back.
enum class SettingKind
{
    Text,     // a string, read up to its first zero character; anything else fails the load
    Verbatim, // a string kept exactly as written, commas and unknown words included, and written back so
    Int,      // a signed 32-bit decimal integer, optionally within a range
    Flag,     // an integer: true for any value but 0, written as 0 or 1
    Password, // protected bytes (or, from before protection, a string in clear); in clear in the record
    Source,   // one of TrafficSourceNames
};

/// The range of an Int setting, and what a value in it is ("a port number"); Min > Max: any value.
struct SettingRange
{
    std::int32_t Min = 1;
    std::int32_t Max = 0;
    const char* What = "";
};

using SettingMember =
    std::variant<std::optional<std::string> SettingsRecord::*, std::optional<std::int32_t> SettingsRecord::*,
                 std::optional<bool> SettingsRecord::*, std::optional<TrafficSource> SettingsRecord::*>;

/// One stored setting: its key in the store, its member of SettingsRecord and how it is stored.
struct SettingField
{
    const char* Key;
    SettingKind Kind;
    SettingMember Member;
    SettingRange Range{};
};

// The rows are built by these, so a kind always meets a member of its type.
constexpr SettingField TextSetting(const char* key, std::optional<std::string> SettingsRecord::*member)
{
    return {key, SettingKind::Text, member};
}
constexpr SettingField VerbatimSetting(const char* key, std::optional<std::string> SettingsRecord::*member)
{
    return {key, SettingKind::Verbatim, member};
}
constexpr SettingField IntSetting(const char* key, std::optional<std::int32_t> SettingsRecord::*member,
                                  SettingRange range = {})
{
    return {key, SettingKind::Int, member, range};
}
constexpr SettingField FlagSetting(const char* key, std::optional<bool> SettingsRecord::*member)
{
    return {key, SettingKind::Flag, member};
}
constexpr SettingField PasswordSetting(const char* key, std::optional<std::string> SettingsRecord::*member)
{
    return {key, SettingKind::Password, member};
}
constexpr SettingField SourceSetting(const char* key, std::optional<TrafficSource> SettingsRecord::*member)
{
    return {key, SettingKind::Source, member};
}

/// Every stored setting, in the order in which the store reads them (the first that cannot be read
/// ends a load) and writes them. The store's load and save, the monitor's merging of loads and the
/// tests' description of a record all loop over this table.
///
/// To add a setting: add its std::optional member to SettingsRecord and one row here, at the end
/// (the order is the load order, which earlier values keep). Use a Text, Int, Flag or Verbatim row;
/// an enumeration is best stored as a Verbatim string that its reader interprets, so that a value
/// it does not know is kept as read and written back unchanged. Then let its user read it from the
/// loaded record (Monitor::Settings()) and, when the dialog shows it, bind a widget to it there.
inline constexpr SettingField SettingFields[] = {
    TextSetting("Host", &SettingsRecord::Host),
    IntSetting("Port", &SettingsRecord::Port, {1, 65535, "a port number"}),
    TextSetting("Interface", &SettingsRecord::Interface),
    PasswordSetting("Password", &SettingsRecord::Password),
    FlagSetting("NewItf", &SettingsRecord::NewItf),
    FlagSetting("NewColor", &SettingsRecord::NewColor),
    FlagSetting("LogData", &SettingsRecord::LogData),
    FlagSetting("ShowTrafficInTitle", &SettingsRecord::ShowTrafficInTitle),
    SourceSetting("Source", &SettingsRecord::Source),
    TextSetting("User", &SettingsRecord::User),
    FlagSetting("Https", &SettingsRecord::Https),
    FlagSetting("Tls", &SettingsRecord::Tls),
    TextSetting("TlsFingerprint", &SettingsRecord::TlsFingerprint),
    TextSetting("PathPrefix", &SettingsRecord::PathPrefix),
    TextSetting("Instance", &SettingsRecord::Instance),
    TextSetting("Job", &SettingsRecord::Job),
    TextSetting("LabelFilter", &SettingsRecord::LabelFilter),
    PasswordSetting("BearerToken", &SettingsRecord::BearerToken),
    FlagSetting("UsageRecord", &SettingsRecord::UsageRecord),
    IntSetting("BillingDay", &SettingsRecord::BillingDay, {1, 28, "a day of the month"}),
    VerbatimSetting("Units", &SettingsRecord::Units),
    VerbatimSetting("Allowance", &SettingsRecord::Allowance),
    VerbatimSetting("AllowanceDirection", &SettingsRecord::AllowanceDirection),
};

/// Sets every value present in from into into; the others stay as they were.
inline void MergeSettings(SettingsRecord& into, const SettingsRecord& from)
{
    for (const SettingField& field : SettingFields)
        std::visit(
            [&](auto member) {
                if (from.*member)
                    into.*member = from.*member;
            },
            field.Member);
}

/// Result of reading the store: the values read, in the order of SettingFields, up to the first that
/// could not be read.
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

    /// Writes every value of record that is present, in the order of SettingFields, and returns an
    /// empty text, or the reason the save failed (nothing is then changed in the store).
    virtual std::string Save(const SettingsRecord& record) = 0;
};
