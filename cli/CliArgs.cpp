#include "cli/CliArgs.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace flickerloom::cli {
namespace {

bool AllDigits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Decimal digits into a value, nullopt when it exceeds limit (no wrap-around).
std::optional<int64_t> Digits(const std::string& s, int64_t limit) {
  if (!AllDigits(s)) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

StillFormat StillFormatFor(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return StillFormat::Unknown;
  std::string ext = Lower(path.substr(dot + 1));
  if (ext == "gif") return StillFormat::Gif;
  if (ext == "png") return StillFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return StillFormat::Jpeg;
  return StillFormat::Unknown;
}

std::string UsageText() {
  return "Usage:\n"
         "  flickerloom-cli info   MOVIE\n"
         "  flickerloom-cli export MOVIE -o OUT.gif [--start T] [--end T] [--half] [--threads N] "
         "[--quiet]\n"
         "  flickerloom-cli still  MOVIE --at T -o OUT.gif|OUT.png|OUT.jpg\n"
         "  flickerloom-cli --help | --version\n"
         "\n"
         "info    prints the movie's width, height, duration and frame count.\n"
         "export  writes the range [start, end) as a looping animated GIF: one frame\n"
         "        every 100 ms, each with its own palette of up to 256 colours.\n"
         "        Defaults: --start 0 --end 5000. --half halves both sides.\n"
         "        --threads N: 1 is the plain single-thread path; default one per core.\n"
         "        --quiet: no progress bar (there is none when stderr is not a terminal).\n"
         "still   writes the frame at --at T as a GIF (255 colours), PNG or JPEG,\n"
         "        chosen by the extension.\n"
         "\n"
         "T is milliseconds (1500) or h:mm:ss[.mmm] or m:ss[.mmm] (0:01.5, 1:02:03).\n"
         "Exit status: 0 done, 1 failure, 2 usage error, 130 cancelled by Ctrl-C\n"
         "(128 + the signal for a kill or hang-up; the GIF is then whole, or not there).\n";
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  ParseResult r;
  auto fail = [&r](std::string msg) {
    r.options.reset();
    r.error = std::move(msg);
    return r;
  };
  if (args.empty()) return fail("no command given");

  Options o;
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (args.size() > 1) return fail("--help takes no arguments");
    o.command = Command::Help;
    r.options = o;
    return r;
  }
  if (cmd == "--version") {
    if (args.size() > 1) return fail("--version takes no arguments");
    o.command = Command::Version;
    r.options = o;
    return r;
  }
  if (cmd == "info")
    o.command = Command::Info;
  else if (cmd == "export")
    o.command = Command::Export;
  else if (cmd == "still")
    o.command = Command::Still;
  else
    return fail("unknown command '" + cmd + "'");

  bool haveMovie = false, haveOut = false, haveAt = false, haveThreads = false;
  bool haveStart = false, haveEnd = false, endOfOptions = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isOption = !endOfOptions && a.size() > 1 && a[0] == '-';
    if (!isOption) {
      if (haveMovie) return fail("more than one movie given ('" + o.movie + "', '" + a + "')");
      o.movie = a;
      haveMovie = true;
      continue;
    }
    if (a == "--") {
      endOfOptions = true;
      continue;
    }
    // Options with a value take it from the next argument or after '='.
    std::string name = a, value;
    bool inlineValue = false;
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto allowed = [&](std::initializer_list<Command> cmds) {
      return std::find(cmds.begin(), cmds.end(), o.command) != cmds.end();
    };
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto timeValue = [&](int32_t* into, bool* seen) -> std::string {
      if (*seen) return name + " given twice";
      if (!takeValue()) return name + " needs a time";
      auto t = ParseTime(value);
      if (!t)
        return "bad time '" + value + "' for " + name +
               " (milliseconds, h:mm:ss[.mmm] or m:ss[.mmm])";
      *into = *t;
      *seen = true;
      return {};
    };

    if (name == "-o" || name == "--output") {
      if (o.command == Command::Info)
        return fail("info writes no file: " + name + " is not an option of info");
      if (haveOut) return fail(name + " given twice");
      if (!takeValue() || value.empty()) return fail(name + " needs a file name");
      o.output = value;
      haveOut = true;
    } else if ((name == "--start" || name == "--end") && allowed({Command::Export})) {
      std::string err =
          name == "--start" ? timeValue(&o.startMs, &haveStart) : timeValue(&o.endMs, &haveEnd);
      if (!err.empty()) return fail(err);
    } else if (name == "--at" && allowed({Command::Still})) {
      std::string err = timeValue(&o.atMs, &haveAt);
      if (!err.empty()) return fail(err);
    } else if (name == "--threads" && allowed({Command::Export})) {
      if (haveThreads) return fail("--threads given twice");
      if (!takeValue()) return fail("--threads needs a number");
      auto n = Digits(value, 4096);
      if (!n || *n < 1)
        return fail("bad thread count '" + value + "' (a whole number from 1 to 4096)");
      o.threads = static_cast<int>(*n);
      haveThreads = true;
    } else if ((name == "--half" || name == "--quiet" || name == "-q") && !inlineValue &&
               allowed({Command::Export})) {
      (name == "--half" ? o.half : o.quiet) = true;
    } else {
      return fail("unknown option '" + name + "' for " + cmd);
    }
  }

  if (!haveMovie) return fail(cmd + " needs a movie file");
  if (o.command != Command::Info && !haveOut) return fail(cmd + " needs -o OUTPUT");
  if (o.command == Command::Still && !haveAt) return fail("still needs --at T");
  if (o.command == Command::Still && StillFormatFor(o.output) == StillFormat::Unknown)
    return fail("cannot tell the image format of '" + o.output +
                "': use .gif, .png, .jpg or .jpeg");
  if (o.command == Command::Export && o.endMs < o.startMs)
    return fail("the range ends before it starts (--end " + std::to_string(o.endMs) +
                " < --start " + std::to_string(o.startMs) + ")");
  r.options = o;
  return r;
}

}  // namespace flickerloom::cli
