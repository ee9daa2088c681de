// hcrhost check: the conformance report of a build of the library, run
// against this host's own services. Each check runs in a child process of
// its own under a time limit (conformance/isolation.h), so that a build that
// crashes or hangs in a request gets a FAIL line naming the export, the
// request and the signal or the time-out, and the report goes on. The report
// is printed as text, each line as soon as it is decided, or (--json) as one
// JSON document (docs/check-schema.json), and (--junit FILE) written as a
// JUnit XML report for CI systems. SIGINT or SIGTERM stops it where it is:
// the checks running are ended, and what was decided is printed with the
// summary.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "conformance/conformance.h"
#include "conformance/isolation.h"
#include "hostlib/host_services.h"
#include "hostlib/plugin.h"
#include "hostlib/svg.h"
#include "hostlib/units.h"

namespace hcrhost {

namespace {

namespace conformance = hcrkin::conformance;
using json = nlohmann::ordered_json;

// Runs the conformance checks on one build of the library and turns the single report they yield
// into text, JSON or JUnit XML. The parser fills a CheckCommand, and the runner passes it to
// check_command, which sets up the shared Host, loads the plug-in and gives the checks access to
// that Host through ReferenceHostProbe. The finished report is only read from then on: failures
// counts it, and report_json and junit_xml lay it out together with the run's facts in Context.
// The host's pressure unit has to be set before its ratio is read, and the printed report is
// flushed before the JUnit file is attempted.
struct CheckCommand {
  CommonOptions common;
  std::string pressure_unit = "kPa";  // the host's internal pressure unit
  bool json = false;
  std::string junit_path;
  bool in_process = false;
};

// The checks' view of this host.
class ReferenceHostProbe : public conformance::HostProbe {
 public:
  // Recording is on exactly as long as the probe lives, since the destructor switches it off
  // whatever its state was before. The probe keeps only a reference, so the Host must outlive it.
  explicit ReferenceHostProbe(Host& host) : host_(host) { host_.set_recording(true); }
  ~ReferenceHostProbe() override { host_.set_recording(false); }

  void clear_log() override { host_.clear_log(); }
  std::vector<ServiceCall> log() const override { return host_.log(); }
  void set_int_setting(const std::string& key, std::int64_t value) override {
    host_.set_int_setting(key, value);
  }
  void set_char_setting(const std::string& key, const std::string& value) override {
    host_.set_char_setting(key, value);
  }
  void set_registration_script(std::function<void(const RegistrationCall&)> script) override {
    host_.set_registration_script(std::move(script));
  }
  void* host_argument(int position) override { return host_.host_argument(position); }
  double pressure_ratio() const override { return host_.pressure_ratio(); }

 private:
  Host& host_;
};

// The facts about the run that the report itself does not hold. The initialiser in check_command
// is positional, so the order of the fields matters.
struct Context {
  std::string library;
  std::string pressure_unit;
  double ratio = 0.0;
  double time_limit = 0.0;  // 0: in this process
};

// An interrupted report exits with 128 + the signal's number, as a shell
// reports a command that a signal ended (130 for SIGINT, 143 for SIGTERM).
constexpr int kExitInterruptedBase = 128;

// The handlers of SIGINT and SIGTERM write the signal's number into a pipe
// that the checks' supervisor watches (IsolationOptions::stop_fd).
int interrupt_pipe[2] = {-1, -1};

extern "C" void note_interrupt(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(interrupt_pipe[1], &byte, 1);
  errno = saved;
}

// The pipe's end to watch, -1 when it cannot be made (then a signal ends
// the process as it would without handlers).
int watch_interrupts() {
  if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM}) ::sigaction(sig, &action, nullptr);
  return interrupt_pipe[0];
}

// The signal that stopped the report.
int interrupting_signal() {
  unsigned char byte = 0;
  return ::read(interrupt_pipe[0], &byte, 1) == 1 ? byte : SIGINT;
}

std::string signal_name(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

// Every line either passes or fails, so callers get the passed count as lines minus this number
// without underflow.
std::size_t failures(const conformance::Report& report) {
  std::size_t n = 0;
  for (const auto& line : report.lines) n += line.pass ? 0 : 1;
  return n;
}

// Bytes that are not UTF-8 (a text the plug-in handed the host, quoted in a
// figure) become U+FFFD; so do the control characters XML 1.0 cannot carry.
std::string clean_utf8(const std::string& s) {
  // U+FFFD itself encoded as UTF-8, three bytes.
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  // The header has no increment because the body advances by one byte after a bad one and by the
  // whole sequence after a good one.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Sequence length from the lead byte's high bits: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gets 0, which marks it invalid.
    std::size_t length = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
    // This bound must be tested before the loop below reads s[i + k], because a text can end in
    // the middle of a sequence.
    bool valid = length > 0 && i + length <= s.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    // C0 AF, for example, would otherwise pass as a second spelling of the slash.
    if (valid && length == 2 && c < 0xC2) valid = false;  // overlong
    if (!valid) {
      out += kReplacement;
      // Skipping one byte, not the announced length, keeps what follows: the bytes E2 41 become
      // U+FFFD and then the letter A.
      ++i;
      continue;
    }
    if (length == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacement;
    } else {
      out.append(s, i, length);
    }
    i += length;
  }
  return out;
}

std::string xml_escaped(const std::string& s) { return xml_escape(clean_utf8(s)); }

json report_json(const conformance::Report& report, const Context& context, int interrupted) {
  json checks = json::array();
  for (const auto& line : report.lines) {
    checks.push_back({{"export", line.subject},
                      {"name", line.check},
                      {"result", line.pass ? "pass" : "fail"},
                      {"figure", line.figure},
                      {"message", conformance::failure_message(line)}});
  }
  const std::size_t failed = failures(report);
  json isolation = {{"child_processes", context.time_limit > 0.0}};
  if (context.time_limit > 0.0) isolation["time_limit_seconds"] = context.time_limit;
  json document = {{"format", "hcrkin-check"},
                   {"format_version", 1},
                   {"library", context.library},
                   {"host", {{"pressure_unit", context.pressure_unit}, {"U", context.ratio}}},
                   {"isolation", isolation},
                   {"passed", report.lines.size() - failed},
                   {"failed", failed},
                   {"ok", failed == 0 && interrupted == 0}};
  if (interrupted != 0) document["interrupted"] = signal_name(interrupted);
  document["checks"] = checks;
  return document;
}

// One testsuite per export (per subject of the report, in its order), one
// testcase per check line; a failed line carries a failure element whose
// message is the failure as a sentence.
std::string junit_xml(const conformance::Report& report, const Context& context) {
  // The map sorts its keys by name, so this list keeps the order of first appearance: subjects B,
  // A, B give B, A, with two lines under B.
  std::vector<std::string> order;
  // The pointers lead into report.lines, which stays unchanged for the whole call.
  std::map<std::string, std::vector<const conformance::CheckLine*>> by_subject;
  for (const auto& line : report.lines) {
    auto& lines = by_subject[line.subject];
    // The list is empty only at a subject's first line, so the test has to come before the
    // push_back.
    if (lines.empty()) order.push_back(line.subject);
    lines.push_back(&line);
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"hcrhost check " + xml_escaped(context.library) + "\" tests=\"" +
         std::to_string(report.lines.size()) + "\" failures=\"" + std::to_string(failures(report)) +
         "\" errors=\"0\">\n";
  for (const auto& subject : order) {
    const auto& lines = by_subject[subject];
    std::size_t failed = 0;
    for (const auto* line : lines) failed += line->pass ? 0 : 1;
    xml += "  <testsuite name=\"" + xml_escaped(subject) + "\" tests=\"" +
           std::to_string(lines.size()) + "\" failures=\"" + std::to_string(failed) +
           "\" errors=\"0\" skipped=\"0\">\n";
    for (const auto* line : lines) {
      xml += "    <testcase classname=\"hcrkin-check." + xml_escaped(subject) + "\" name=\"" +
             xml_escaped(line->check) + "\">\n";
      if (line->pass) {
        xml += "      <system-out>" + xml_escaped(line->figure) + "</system-out>\n";
      } else {
        xml += "      <failure message=\"" + xml_escaped(conformance::failure_message(*line)) +
               "\" type=\"conformance\">" + xml_escaped(line->figure) + "</failure>\n";
      }
      xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
  }
  xml += "</testsuites>\n";
  return xml;
}

// Writes `text` to `path` through a temporary file in the same folder,
// renamed over `path` once complete: a reader never sees a partial report,
// and a failed write leaves no file behind. "" or the system's reason.
std::string write_atomically(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  // A bare file name has an empty parent path, hence the ".". The temporary file must share the
  // target's folder because rename cannot cross file systems; build/check.xml goes through
  // build/.check.xml.XXXXXX.
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the XXXXXX in the string's own buffer, so from here on temporary holds the
  // real name that unlink and rename need.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::strerror(errno);
  // The error is passed by value, so errno is read before close and unlink can overwrite it.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::string(std::strerror(error));
  };
  // The mask can only be read by setting it, so it is put back at once. mkstemp creates the file
  // for its owner alone; with a mask of 022 the fchmod below gives the usual 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may accept only part of the text, so the loop goes on from done until all of it is
    // out.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO stands in as the reason.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename; otherwise a system crash could leave the
  // final name on an incomplete file.
  if (::fsync(fd) != 0) return fail(errno);
  // From here on fail can no longer be used, as it would close the descriptor a second time. errno
  // is saved because unlink may change it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(error);
  }
  return {};
}

int check_command(const CheckCommand& command) {
  const std::int64_t unit = pressure_unit_index(command.pressure_unit);
  if (unit == 0) {
    std::cerr << "hcrhost check: --pressure-unit: expected one of " << pressure_unit_names()
              << ", got \"" << command.pressure_unit << "\"\n";
    return kExitBadInput;
  }
  const std::string path =
      command.common.library.empty() ? default_library_path() : command.common.library;
  Host& host = Host::instance();
  host.set_echo(command.common.log_services);
  host.set_internal_pressure_unit(unit);
  std::unique_ptr<Plugin> plugin;
  try {
    plugin = load_plugin(path, command.common.timeout);
  } catch (const LoadFault& e) {
    std::cerr << "hcrhost check: " << e.what() << "; nothing checked\n";
    return kExitPluginFault;
  } catch (const std::exception& e) {
    std::cerr << "hcrhost check: " << e.what() << "\n";
    return kExitNoLibrary;
  }

  const Context context{path, command.pressure_unit, host.pressure_ratio(),
                        command.in_process ? 0.0 : command.common.timeout};
  if (!command.json) {
    std::cout << "conformance of " << path << "\n"
              << "host: internal pressure unit " << command.pressure_unit
              << ", U = " << host.pressure_ratio() << " " << command.pressure_unit
              << " per kg/cm2\n\n";
  }
  ReferenceHostProbe probe(host);
  // The text report's lines reach stdout one by one, as they are decided.
  const auto print = [](const conformance::CheckLine& line) {
    std::cout << conformance::format_line(line) << std::endl;
  };
  conformance::Report report;
  if (command.in_process) {
    if (!command.json) conformance::listen_to_lines(print);
    report = conformance::check_all(plugin->exports(), probe);
    conformance::listen_to_lines(nullptr);
  } else {
    conformance::IsolationOptions isolation;
    isolation.time_limit = command.common.timeout;
    isolation.stop_fd = watch_interrupts();
    if (!command.json) isolation.on_line = print;
    report = conformance::check_all_isolated(plugin->exports(), probe, {}, isolation);
  }
  const int interrupted = report.complete ? 0 : interrupting_signal();
  const std::size_t failed = failures(report);
  if (command.json) {
    std::cout << report_json(report, context, interrupted)
                     .dump(2, ' ', false, json::error_handler_t::replace)
              << "\n";
  } else {
    std::cout << "\n" << report.lines.size() - failed << " passed, " << failed << " failed";
    if (interrupted != 0) {
      std::cout << "; interrupted by " << signal_name(interrupted)
                << ", the checks not decided by then not made";
    }
    std::cout << "\n";
  }
  std::cout.flush();
  // A partial report is not written as if it were the whole.
  if (interrupted != 0) return kExitInterruptedBase + interrupted;
  if (!command.junit_path.empty()) {
    if (const auto error = write_atomically(command.junit_path, junit_xml(report, context));
        !error.empty()) {
      std::cerr << "hcrhost check: --junit: cannot write " << command.junit_path << ": " << error
                << "\n";
      return kExitSideFileNotWritten;
    }
  }
  return failed == 0 ? 0 : kExitFailed;
}

}  // namespace

Subcommand add_check_command(CLI::App& app) {
  auto command = std::make_shared<CheckCommand>();
  auto* sub = app.add_subcommand("check", "conformance report of a library build");
  add_common_options(*sub, command->common);
  sub->add_option("--pressure-unit", command->pressure_unit,
                  "the host's internal pressure unit during the checks");
  sub->add_flag("--json", command->json,
                "print the report as one JSON document, laid out as docs/check-schema.json");
  sub->add_option("--junit", command->junit_path,
                  "also write the report as JUnit XML to this file (one testsuite per export)");
  sub->add_flag("--in-process", command->in_process,
                "run the checks in this process (a crash ends the report; for a debugger)");
  sub->footer(
      "Each check runs in a child process of its own, so that a crash or a hang in the library\n"
      "is a FAIL line naming the export and the request. The checks of each export run one\n"
      "after another, the exports side by side; once a call of an export has not returned\n"
      "within --timeout, its later checks FAIL at once as not tried, naming that call, so that\n"
      "a library that hangs everywhere is reported in about one time limit. Each line is\n"
      "printed as soon as it is decided; SIGINT or SIGTERM ends the checks running and prints\n"
      "the lines decided so far and the summary (no --junit file).\n"
      "Exit codes: 0 every check passed, 1 a check failed, 2 bad options, 3 the library cannot\n"
      "be loaded, 4 the --junit file cannot be written, 5 the library crashed, hung or ended\n"
      "the process while being loaded (tried first in a child process), 130 or 143 interrupted\n"
      "by SIGINT or SIGTERM (128 + the signal's number).\n"
      "Example:\n  hcrhost check --lib build/lib/libhcrkin.so --junit build/check.xml");
  return {sub, [command] { return check_command(*command); }};
}

}  // namespace hcrhost
