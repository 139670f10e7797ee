/*
 * Implements the zip tests' helpers: shell commands run through popen, and Python scripts written
 * to a temporary folder and run with /usr/bin/python3. It also builds and lists archives through
 * Python's zipfile and checks an archive with four external readers. Every argument placed on a
 * command line passes through Quote first. Run merges standard error into the captured output, so
 * failures report what the tool printed. The file helpers and PseudoRandomBytes give tests fixed
 * input without outside tools.
 */
#include "zelcompression/tests/ZipTestSupport.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelcompression {
namespace testing {

// Matches only level-2 records (warnings, per the header) whose module and file name the zip sink,
// and only when both the text and the line number are equal.
bool LogCapture::Contains(int line, const std::string& text) const {
    for (const LogRecord& r : Records())
        if (r.line == line && r.text == text && r.level == 2 && r.module == "zelcompression" &&
            r.file == "zelcompression/lib/ZipFileSink")
            return true;
    return false;
}

// Uses POSIX single quoting: each ' becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s' and the shell passes it through unchanged.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

CommandResult Run(const std::string& command) {
    CommandResult result{-1, ""};
    // 2>&1 folds standard error into the same pipe; if popen fails, the result keeps exit code -1
    // and no output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    // pclose returns a wait status; a command killed by a signal keeps exitCode -1.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

CommandResult RunPython(const std::string& script, const std::vector<std::string>& args) {
    // The script file lives in its own TempDir, which lasts until Run has returned.
    TempDir dir;
    WriteFile(dir / "script.py", script);
    std::string command = "/usr/bin/python3 " + Quote(dir / "script.py");
    for (const std::string& a : args) command += " " + Quote(a);
    return Run(command);
}

std::string MakeZip(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir / name;
    // body is pasted under the with block, so each of its lines needs four spaces of indent;
    // ZIP_DEFLATED is only a default that body may override per entry.
    CommandResult r = RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n" +
            body,
        {path});
    if (r.exitCode != 0) throw std::runtime_error("python failed: " + r.output);
    return path;
}

std::string CheckWithAllReaders(const std::string& archive, bool expectEmpty) {
    std::string problems;
    const std::string q = Quote(archive);

    CommandResult unzip = Run("unzip -tq " + q);
    // For an empty archive, unzip must exit 1 and say the zipfile is empty; otherwise it must exit
    // 0 and report no errors.
    const bool unzipOk =
        expectEmpty ? unzip.exitCode == 1 && unzip.output.find("zipfile is empty") != std::string::npos
                    : unzip.exitCode == 0 && unzip.output.find("No errors detected") != std::string::npos;
    if (!unzipOk) problems += "unzip -t (" + std::to_string(unzip.exitCode) + "): " + unzip.output + "\n";

    CommandResult zipinfo = Run("zipinfo " + q);
    const bool zipinfoOk = expectEmpty ? zipinfo.output.find("Empty zipfile") != std::string::npos ||
                                             zipinfo.output.find("zipfile is empty") != std::string::npos
                                       : zipinfo.exitCode == 0;
    // Any 'warning' or 'error' in zipinfo's output counts as a problem, and only its first 2000
    // characters go into the report.
    if (!zipinfoOk || zipinfo.output.find("warning") != std::string::npos ||
        zipinfo.output.find("error") != std::string::npos)
        problems +=
            "zipinfo (" + std::to_string(zipinfo.exitCode) + "): " + zipinfo.output.substr(0, 2000) + "\n";

    // simplefilter('error') turns any Python warning into a failing exit, and testzip reads every
    // entry and checks its CRC.
    CommandResult python = RunPython(
        "import sys, zipfile, warnings\n"
        "warnings.simplefilter('error')\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    bad = z.testzip()\n"
        "    if bad is not None: sys.exit('bad entry: ' + bad)\n"
        "print('ok', len(z.infolist()))\n",
        {archive});
    if (python.exitCode != 0) problems += "python zipfile: " + python.output + "\n";

    CommandResult sevenZip = Run("7z t " + q);
    // 7z must exit 0, print none of the error or warning markers, and print its success line.
    if (sevenZip.exitCode != 0 || sevenZip.output.find("Headers Error") != std::string::npos ||
        sevenZip.output.find("Open Errors") != std::string::npos ||
        sevenZip.output.find("WARNING") != std::string::npos ||
        sevenZip.output.find("Everything is Ok") == std::string::npos)
        problems += "7z t (" + std::to_string(sevenZip.exitCode) + "): " + sevenZip.output + "\n";
    return problems;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PseudoRandomBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    // Runs a xorshift generator: the same seed always gives the same bytes, and each output byte
    // is the low byte of the state.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

std::vector<std::string> PythonListing(const std::string& archive) {
    CommandResult r = RunPython(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        n = i.orig_filename.encode('cp437', 'replace').decode('ascii', 'replace')\n"
        "        print('%s|%d|%08x|%s|%d|%d' % (n, i.file_size, i.CRC,\n"
        "              ','.join(str(v) for v in i.date_time), i.flag_bits, i.compress_type))\n",
        {archive});
    // The script replaces non-ASCII name characters, so each output line is one entry with its
    // fields split by '|'.
    if (r.exitCode != 0) throw std::runtime_error("python listing failed: " + r.output);
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace testing
}  // namespace zelcompression
