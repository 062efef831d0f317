// SPDX-License-Identifier: GPL-3.0-or-later
#include "InterfaceReader.h"
#include "Log.h"
#include "Password.h"
#include "Server.h"

#include <CLI/CLI.hpp>
#include <asio.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Turns the command line, the password and the process's descriptor limit into a configured
// server, then runs one event loop until a signal ends it. Parsing comes first and fills local
// values, which are converted into the server's options. The password must be read and accepted,
// and the connection limits fitted to the descriptors, before those options are moved into the
// server. After a successful start, signals arrive through the same loop: SIGHUP reads the
// password file again by the same steps as at the start, and SIGINT or SIGTERM stops the server.
constexpr const char* PasswordVariable = "SORVANED_PASSWORD";

/// The password from the file, or nothing after logging why it could not be read.
std::optional<std::string> ReadPasswordFile(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log::Line("cannot open the password file " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat status
    {};
    // Asks the open descriptor, not the path, so the mode belongs to the very file being read.
    // Loose permissions only cause a warning; the file is still used.
    if (::fstat(fd, &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)))
        Log::Line("warning: the password file " + path + " is readable by group or others (chmod 600 it)");
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before it delivered anything, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Log::Line("cannot read the password file " + path + ": " + std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after every chunk, so a path that never ends, such as a device, stops the loop
        // with at most one buffer more than 64 KiB in memory.
        if (text.size() > 64 * 1024) {
            Log::Line("the password file " + path + " is too large to hold a password");
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return Password::FromFileText(text);
}

std::chrono::nanoseconds Seconds(double seconds)
{
    // The cast cuts off fractions of a nanosecond; 1.5 becomes 1,500,000,000 ns. The value must be
    // finite and fit the integer count, because converting any other floating-point value is
    // undefined.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

/// A number of seconds from min to max. Unlike a plain range check, it refuses "nan" (which
/// compares false with every bound) and the infinities by name. A hidden option is not named in
/// the error, so its name is given as option.
CLI::Validator SecondsFromTo(double min, double max, std::string option = {})
{
    // std::to_string writes six decimals, so 0.001 arrives as "0.001000" and leaves as "0.001".
    // For 50 the stripping stops at the point, giving "50." and then "50", so zeros before the
    // point survive.
    auto format = [](double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
        return text;
    };
    std::string range = format(min) + " to " + format(max) + " seconds";
    std::string name = option.empty() ? option : option + ": ";
    // The validator runs during parsing, after this function has returned, so the lambda holds
    // copies of the bounds and texts. It returns a message to refuse the value and an empty string
    // to accept it.
    return CLI::Validator(
        [min, max, range, name](std::string& text) -> std::string {
            double value = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // from_chars stops at the first character it cannot use and still reports success:
            // "5s" yields 5 with end at the "s". Comparing end with the end of the text refuses
            // such input.
            const bool whole = error == std::errc() && end == text.data() + text.size();
            if (whole && std::isnan(value))
                return name + text + " is not a number; give " + range;
            if (whole && std::isinf(value))
                return name + text + " is infinite; give " + range;
            // A number too large for a double, such as "1e999", leaves value at 0 and whole false.
            // It is recognised by its error code here, before the test below would call it no
            // number at all.
            if (error == std::errc::result_out_of_range || (whole && (value < min || value > max)))
                return name + text + " is out of range; give " + range;
            if (!whole)
                return name + text + " is not a number of seconds (" + range + ")";
            return {};
        },
        "SECONDS");
}

/// Descriptors the server needs besides its connections: standard streams, the listening
/// socket, the event loop's own (epoll, its wake-up, timers, signals), the counters and
/// addresses files, the address query socket, a password file read again or a route or boot id
/// file read for a request, and one accepted connection over the limits that is closed at once.
constexpr rlim_t ReservedDescriptors = 20;

/// Raises the soft descriptor limit to the hard one and lowers the limits on connections
/// (logged-in clients and connections waiting for their login, in their proportion) to what the
/// descriptors allow; false when there are too few descriptors to serve anyone.
bool FitConnectionsToDescriptors(std::size_t& maxClients, std::size_t& maxPending)
{
    rlimit limit{};
    // When the limit cannot be read there is nothing to fit to, so the configured limits stay and
    // the start goes on.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur != limit.rlim_max) {
        rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // The structure already holds the value that was refused, so the limit still in force is
        // read back for the calculation below.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::getrlimit(RLIMIT_NOFILE, &limit);
        else if (limit.rlim_cur != RLIM_INFINITY)
            Log::Line("descriptor limit raised from " + std::to_string(before) + " to " +
                      std::to_string(limit.rlim_cur));
    }
    // Has to come before the arithmetic, as RLIM_INFINITY is a marker and not a usable count.
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    // The two extra descriptors are one for a logged-in client and one for a connection waiting to
    // log in, so at the usual reserve of 20 the least is 22.
    if (limit.rlim_cur < ReservedDescriptors + 2) {
        Log::Line("only " + std::to_string(limit.rlim_cur) + " file descriptors allowed, at least " +
                  std::to_string(ReservedDescriptors + 2) + " are needed; refusing to start");
        return false;
    }
    const std::size_t allowed = limit.rlim_cur - ReservedDescriptors;
    if (maxClients + maxPending <= allowed)
        return true;
    // Shares the descriptors in the configured proportion. With a limit of 1024, 1004 are left;
    // for 1000 clients and 64 pending that gives 1004 * 1000 / 1064 = 943 clients and 61 pending.
    // The lower bound matters for lopsided settings: 2 descriptors for 1 client and 64 pending
    // would otherwise round to 0 clients.
    std::size_t clients = std::max<std::size_t>(1, allowed * maxClients / (maxClients + maxPending));
    // Keeps at least one place for a login. allowed is 2 or more here, so the client count cannot
    // drop to 0.
    clients = std::min(clients, allowed - 1);
    std::size_t pending = allowed - clients;
    Log::Line("connection limits lowered to what the descriptor limit of " + std::to_string(limit.rlim_cur) +
              " allows: client limit " + std::to_string(clients) + " (instead of " +
              std::to_string(maxClients) + "), " + std::to_string(pending) +
              " places for connections waiting for their login (instead of " + std::to_string(maxPending) +
              ")");
    // The caller's values change only now, after the message has quoted the old ones.
    maxClients = clients;
    maxPending = pending;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Traffic server for the Sorvane monitor: sends the byte counters of one network interface "
                 "per client, once per interval.",
                 "sorvaned"};
    app.footer("The password comes from --password-file or, without it, from the environment variable " +
               std::string(PasswordVariable) + "; the server does not start without one.");
    app.set_version_flag("--version", SORVANED_VERSION);
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        std::string text = error.what();
        // The validator's message for a hidden option starts with the option's own name, so the
        // text can arrive as ": --login-timeout: 0 is out of range; ..." and loses its first two
        // characters here.
        if (text.starts_with(": "))
            text.erase(0, 2); // a hidden option names itself in its message
        return text + "\nRun with --help for more information.\n";
    });

    // The options below are bound to these variables by reference and written during parsing. The
    // signal handler also refers to passwordFile, so it must live until the loop has ended.
    ServerOptions options;
    std::string passwordFile;
    std::string countersFile;
    std::string addressesFile;
    std::string bootIdFile = InterfaceReader::SystemBootId;
    std::vector<std::string> allowed;
    // Times are parsed as plain seconds so that fractions work, and become durations only after
    // parsing.
    double interval = 1.0;
    double loginTimeout = 10.0;
    double maxLoginDelay = 8.0;
    double handshakeTimeout = 5.0;
    bool tlsOnly = false;
    app.add_option("--listen", options.ListenAddress,
                   "Numeric address to listen on; \"::\" listens on IPv6 and IPv4")
        ->capture_default_str();
    app.add_option("--port", options.Port, "TCP port; 0 picks a free one")->capture_default_str();
    app.add_option("--password-file", passwordFile,
                   "File holding the password (one trailing line end is ignored); keep it mode 600");
    // At most 50 s: a monitor takes six silent ticks of 10 s as a dead connection.
    app.add_option("--interval", interval, "Seconds between two counter lines (fractions allowed)")
        ->check(SecondsFromTo(0.001, 50.0))
        ->capture_default_str();
    app.add_option("--max-clients", options.MaxClients,
                   "Most logged-in clients served at once; a further login is closed")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
        ->capture_default_str();
    app.add_option("--allow", allowed,
                   "ADDRESS[/PREFIX]: accept clients from this IPv4 or IPv6 network only (repeatable); "
                   "others are closed at once. Default: every address");
    app.add_option("--max-pending", options.Limits.MaxPending,
                   "Most connections waiting for their login, apart from the logged-in clients")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
        ->capture_default_str();
    app.add_option("--max-pending-per-address", options.Limits.MaxPendingPerSource,
                   "Of these, most from one address (IPv6: one /64)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
        ->capture_default_str();
    // The lower bound of 1 s equals the default delay after a first failure, so the ceiling does
    // not fall below it.
    app.add_option("--max-login-delay", maxLoginDelay,
                   "After failed logins from an address, its next password is checked 1 s later, "
                   "doubling with every further failure up to this many seconds")
        ->check(CLI::Range(1.0, 3600.0))
        ->capture_default_str();
    auto* tlsPort =
        app.add_option("--tls-port", options.TlsPort,
                       "Also serve the protocol inside TLS 1.2/1.3 on this port (0 picks a free one)");
    auto* tlsCert = app.add_option("--tls-cert", options.TlsCertificate,
                                   "PEM file with the TLS certificate (and any intermediate ones)");
    auto* tlsKey = app.add_option("--tls-key", options.TlsKey, "PEM file with the certificate's private key");
    auto* tlsOnlyFlag = app.add_flag("--tls-only", tlsOnly, "Serve TLS only: the plain --port is not opened");
    // Together these make port, certificate and key an all-or-nothing set: giving one without the
    // others is a parse error.
    tlsPort->needs(tlsCert)->needs(tlsKey);
    tlsCert->needs(tlsPort);
    tlsKey->needs(tlsPort);
    tlsOnlyFlag->needs(tlsPort);
    // For tests: known counters instead of the kernel's, shorter time limits, a small output queue.
    app.add_option("--counters-file", countersFile)->group("");
    app.add_option("--addresses-file", addressesFile)->group("");
    app.add_option("--boot-id-file", bootIdFile)->group("");
    app.add_option("--login-timeout", loginTimeout)
        ->check(SecondsFromTo(0.001, 3600.0, "--login-timeout"))
        ->group("");
    app.add_option("--max-queued-bytes", options.MaxQueuedBytes)->check(CLI::PositiveNumber)->group("");
    app.add_option("--send-buffer", options.SendBufferBytes)->check(CLI::NonNegativeNumber)->group("");
    app.add_option("--tls-handshake-timeout", handshakeTimeout)->check(CLI::Range(0.001, 3600.0))->group("");
    // On a parse error, and also for --help and --version, this macro returns from main, so
    // nothing below runs in those cases.
    CLI11_PARSE(app, argc, argv);

    options.Interval = Seconds(interval);
    options.LoginTimeout = Seconds(loginTimeout);
    options.Limits.MaxFailureDelay = Seconds(maxLoginDelay);
    options.HandshakeTimeout = Seconds(handshakeTimeout);
    // Looks at whether the option was given, not at the port number, because 0 is a valid request
    // for a free port.
    options.Tls = tlsPort->count() > 0;
    // --tls-only requires --tls-port, so at least one of the two kinds of listener remains on.
    options.Plain = !tlsOnly;
    for (const std::string& entry : allowed) {
        // A bad entry ends the start instead of being skipped: dropping the only entry would leave
        // the list empty, which admits every address.
        if (std::string problem = options.Allow.Add(entry); !problem.empty()) {
            std::fprintf(stderr, "--allow: %s\n", problem.c_str());
            return EXIT_FAILURE;
        }
    }

    Log::Line(std::string("sorvaned ") + SORVANED_VERSION + " starting");
    if (!options.Allow.Empty())
        Log::Line("clients allowed from " + options.Allow.Describe() + " only");
    // The file takes precedence, and a file that cannot be read ends the start without falling
    // back to the environment variable.
    if (!passwordFile.empty()) {
        std::optional<std::string> password = ReadPasswordFile(passwordFile);
        if (!password)
            return EXIT_FAILURE;
        options.Password = std::move(*password);
    } else if (const char* password = std::getenv(PasswordVariable)) {
        // A variable that is set but empty also counts as given and goes through the same check as
        // a password from a file.
        options.Password = password;
    } else {
        Log::Line("no password: give --password-file FILE or set " + std::string(PasswordVariable) +
                  "; refusing to start");
        return EXIT_FAILURE;
    }
    if (std::string problem = Password::Problem(options.Password); !problem.empty()) {
        Log::Line(problem + "; refusing to start");
        return EXIT_FAILURE;
    }

    // The system's addresses belong with the system's counters. With a counters file in their
    // place, no addresses are reported unless an addresses file is given as well.
    InterfaceReader::AddressSource addressSource = InterfaceReader::AddressSource::System;
    if (!addressesFile.empty())
        addressSource = InterfaceReader::AddressSource::File;
    else if (!countersFile.empty())
        addressSource = InterfaceReader::AddressSource::None;
    InterfaceReader reader(countersFile.empty() ? InterfaceReader::SystemCounters : countersFile,
                           addressSource, addressesFile, bootIdFile);

    // Must run before the options are moved into the server, as it may lower both limits in place.
    if (!FitConnectionsToDescriptors(options.MaxClients, options.Limits.MaxPending))
        return EXIT_FAILURE;

    // Writing to a connection the peer has closed would otherwise end the whole process; with the
    // signal ignored the write fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    asio::io_context io(1);
    // The options are moved from here, so code after this point must not read them; the signal
    // handler uses the separate passwordFile.
    Server server(io, std::move(options), reader);
    try {
        server.Start();
    } catch (const std::exception& error) {
        Log::Line(std::string("cannot start: ") + error.what());
        return EXIT_FAILURE;
    }

    // Registered only after a successful start; until then these signals keep their earlier
    // effect. Through asio the handler runs as ordinary code in the loop, so it may allocate, log
    // and read files.
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    // A named std::function lets the handler pass itself to the next async_wait. It is captured by
    // reference and so has to outlive the loop.
    std::function<void(const asio::error_code&, int)> onSignal = [&](const asio::error_code& error,
                                                                     int signal) {
        // A cancelled wait arrives here with an error and must not start another one.
        if (error)
            return;
        // The stopping path returns without waiting again. A pending wait counts as work and would
        // keep io.run() from returning after the server has finished.
        if (signal != SIGHUP) {
            Log::Line("stopping on signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")");
            server.Stop();
            signals.cancel();
            return;
        }
        if (passwordFile.empty()) {
            Log::Line("SIGHUP: the password comes from " + std::string(PasswordVariable) +
                      ", which cannot change; nothing to read again");
        } else if (std::optional<std::string> password = ReadPasswordFile(passwordFile); !password) {
            // ReadPasswordFile has already logged the reason, so only the consequence is added.
            Log::Line("SIGHUP: keeping the previous password");
        } else if (std::string problem = Password::Problem(*password); !problem.empty()) {
            Log::Line("SIGHUP: " + problem + "; keeping the previous password");
        } else {
            // Reached only when the new text was both read and accepted, so a missing or unusable
            // file never replaces the working password.
            server.SetPassword(std::move(*password));
            Log::Line("SIGHUP: password read again from " + passwordFile +
                      "; logins from now on use it, logged-in clients stay");
        }
        // One async_wait delivers one signal. Each SIGHUP outcome comes through here, so a failed
        // reload can be followed by another attempt.
        signals.async_wait(onSignal);
    };
    signals.async_wait(onSignal);

    // Blocks while the loop has work, running the handlers on this thread; the locals above are
    // destroyed only after it returns.
    io.run();
    Log::Line("stopped");
    return EXIT_SUCCESS;
}
