// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Where the monitor was connecting when an error came: the blanks of the explanations.
struct ErrorContext
{
    // Put in place of {host} exactly as it stands here, in each spot where the meaning has that
    // blank. ExplainError fills the blanks one kind after another, in the order host, port,
    // interface, seen, pinned. An empty host leaves no gap marker: "Connection refused by
    // {host}:{port}" would then read "Connection refused by :4664" for port 4664.
    std::string Host;
    // Written in decimal for {port}. The default is not treated as unset, so a context without a
    // port shows "0" after the colon.
    std::uint16_t Port = 0;
    // Used by the entries about a missing interface or series, which put it in quotation marks, so
    // an empty name still shows as "".
    std::string Interface;
};

/// One error the monitor shows, as it shows it, with what it means and what to do next.
/// Meaning has blanks: {host}, {port}, {interface}, and for a certificate {seen} and, when it
/// changed, {pinned}: the fingerprints taken from the error text.
struct ErrorExplanation
{
    // The table is searched from the top and the first match wins, so a narrower entry must stand
    // above a wider one. "HTTP Error: 401" comes before the prefix "HTTP Error:" for that reason:
    // a 401 stops at the first, while "HTTP Error: 404" fails the whole-text comparison there and
    // is caught by the prefix below. The texts must match what the monitor shows letter for
    // letter, including case and punctuation. Those about certificates repeat the openings written
    // in CertificateTexts, so a change of wording there has to be made here as well.
    std::string_view Text; // the whole error text, or its start when Prefix is set
    // False demands equality with the whole error text: "Invalid Password!" followed by even one
    // more character finds no entry. True is for errors whose end varies, such as a fingerprint or
    // a reason, and compares just the first Text.size() characters. An error text shorter than
    // that simply does not match.
    bool Prefix;
    // ExplainError fills the blanks in a copy, so the table itself stays constant. For {seen} it
    // takes what follows "SHA-256 " up to the first comma or closing bracket, and for {pinned}
    // what follows "pinned " up to the closing bracket. From "(SHA-256 AB:CD, pinned 12:34)" that
    // gives AB:CD and 12:34. If the error text lacks the words looked for, the blank becomes
    // empty. A blank with a name other than those five would be shown to the user as written.
    std::string_view Meaning;
};

/// Every error text with its explanation. The README and sorvane(1) list the same table.
inline constexpr ErrorExplanation ErrorExplanations[] = {
    {"TCP Error: 10061", false,
     "Connection refused by {host}:{port}: is sorvaned running there, and is this its port?"},
    {"TCP Error: 10060", false,
     "{host}:{port} did not answer in time: is the host up, and does a firewall let the port through?"},
    {"TCP Error: 10054", false,
     "The connection to {host}:{port} was reset: sorvaned stopped, or something on the way cut the "
     "connection. The monitor tries again every 10 s."},
    {"TCP Error: 10053", false,
     "The connection to {host}:{port} was broken off on this computer: is the network up?"},
    {"TCP Error: 10051", false,
     "No route to {host} from here: is the network up (a VPN that went down?), and is the address right?"},
    {"TCP Error: 10065", false,
     "{host} cannot be reached from here: is the network up (a VPN that went down?), and is the address "
     "right?"},
    {"TCP Error: 11001", false,
     "No address found for the name {host}: is it spelt right, and does the name service know it?"},
    {"Invalid Password!", false,
     "sorvaned on {host}:{port} refused the password: enter the one in its password file under File > "
     "Configuration..."},
    {"Invalid interface", false,
     "sorvaned on {host} has no network interface named \"{interface}\": enter one it has (\"ip link\" "
     "on that machine lists them)."},
    {"Unknown Error", false,
     "{host}:{port} ended the connection without a reason: sorvaned stopped, or this is its TLS port and "
     "TLS is not ticked. The monitor tries again every 10 s."},
    {"TLS: the server closed the connection during the handshake", true,
     "{host}:{port} does not speak TLS: it is probably sorvaned's plain port. Enter its TLS port (4665 "
     "unless set otherwise) or untick TLS."},
    {"TLS: no handshake within", true,
     "{host}:{port} did not answer the TLS handshake: is this sorvaned's TLS port (4665 unless set "
     "otherwise)?"},
    {"TLS handshake failed:", true,
     "The TLS handshake with {host}:{port} failed: does sorvaned serve TLS on this port "
     "(--tls-port) with a certificate and key it can read?"},
    {"TLS: the server showed no certificate", false,
     "{host}:{port} showed no certificate, so it cannot be checked: nothing was sent."},
    {"TLS: the server's certificate has changed", true,
     "The certificate of {host}:{port} changed; nothing was sent.\nNow:    {seen}\nPinned: {pinned}\nIf "
     "the server was given a new certificate, compare the new fingerprint with the one sorvaned logs at "
     "its start, then answer the monitor's question with \"Trust and connect\" (a click on the tray icon "
     "shows it), or press Forget under File > Configuration... If not, someone may be in between."},
    {"TLS: a new certificate waits for a decision", true,
     "{host}:{port} shows a certificate this monitor has not trusted before, and nothing is sent until "
     "you answer the question about it (a click on the tray icon shows it): compare\nNow:    {seen}\nwith "
     "the fingerprint sorvaned logs at its start, and trust it only if they are the same."},
    {"TLS: the certificate was not trusted", true,
     "You answered Cancel to the certificate of {host}:{port} ({seen}), so the monitor does not connect "
     "there. To be asked again, press OK under File > Configuration..."},
    {"TLS: the server's certificate is not trusted yet", true,
     "The certificate of {host}:{port} has not been trusted yet, so nothing was sent to it. The monitor's "
     "own connection asks whether to trust it when it connects (after OK under File > Configuration...)."},
    {"HTTP Error: 401", false,
     "{host}:{port} refused the credentials: are the user name and password, or the bearer token, "
     "right under File > Configuration...? (Both are sent over https only.)"},
    {"HTTP Error:", true,
     "The web server at {host}:{port} answered with that HTTP status: is this the exporter's address and "
     "path (401: are user and password right?)"},
    {"Invalid HTTP answer", true,
     "{host}:{port} did not answer as a web server: is this the exporter's address and port?"},
    {"Unreadable metrics page", true,
     "The page at {host}:{port} is not a metrics page in the text format: is this node_exporter's address "
     "and port (9100)?"},
    {"Metrics page too large", false,
     "The page at {host}:{port} is larger than 1 MiB: is this node_exporter's address, and does it ask for "
     "the network device collector only?"},
    {"Query Error:", true,
     "The Prometheus server at {host}:{port} refused the query with the reason shown: is the label "
     "filter right, and does the server speak Prometheus' query API?"},
    {"No such series", false,
     "The Prometheus server at {host}:{port} holds no series for the device \"{interface}\" of the "
     "chosen instance, job and filter: pick them from the lists under File > Configuration..."},
    {"Answer too large", true,
     "The answer of {host}:{port} is larger than 4 MiB: narrow the selection (an instance, a job or a "
     "label filter)."},
    {"Unreadable answer", true,
     "{host}:{port} did not answer as Prometheus' query API does: is this the server's address, port and "
     "path prefix?"},
};

/// The explanation of errorText with its blanks filled from context; empty when the table has
/// none.
std::string ExplainError(std::string_view errorText, const ErrorContext& context);
