/*
 * Runs a shell command line against a simulated recorder and returns its output and exit status,
 * without starting a real process. Lex cuts the line into raw words and operators, Run groups them
 * into pipelines, RunSimple expands the words and applies redirections, and Command carries out a
 * built-in or passes it to Service or Files. Expansion waits until a command is about to run,
 * because $? and substitutions depend on what ran before it. Substitutions and sh -c go through
 * Run again in a new Shell that shares only the recorder. Error messages land in the same output
 * string as normal text.
 */
#include "SimShell.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace adbsim {

namespace {

// A Word still has its quotes and backslashes. An Op holds the operator's text, with a leading 2
// or a trailing &1 where it had one.
struct Token {
    enum Kind { Word, Op } kind;
    std::string text;
};

// Splits a command line into raw words (quotes kept, expanded later) and operators.
std::vector<Token> Lex(const std::string& s)
{
    std::vector<Token> out;
    std::string word;
    // Only characters added to a word set this, so runs of blanks yield no empty words, while ''
    // does yield a word because its quotes are kept.
    bool inWord = false;
    auto flush = [&] {
        if (inWord) out.push_back({Token::Word, word});
        word.clear();
        inWord = false;
    };
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'') {
            const size_t end = s.find('\'', i + 1);
            // A quote that is never closed takes the rest of the line. The same goes for double
            // quotes, backquotes and $( below.
            const size_t stop = end == std::string::npos ? s.size() : end + 1;
            word += s.substr(i, stop - i);
            inWord = true;
            i = stop;
        } else if (c == '"') {
            // A backslash steps over the next character, so \" doesn't end the string.
            size_t j = i + 1;
            while (j < s.size() && s[j] != '"') j += (s[j] == '\\' && j + 1 < s.size()) ? 2 : 1;
            const size_t stop = std::min(s.size(), j + 1);
            word += s.substr(i, stop - i);
            inWord = true;
            i = stop;
        } else if (c == '\\') {
            // At the end of the line substr yields the lone backslash, and i moves past the size,
            // which ends the loop.
            word += s.substr(i, 2);
            inWord = true;
            i += 2;
        } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
            // Counts parentheses so that a nested $(a $(b)) stays one piece of the word. Its
            // blanks and operators are left for the inner Run to split.
            int depth = 0;
            size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] == '(') ++depth;
                else if (s[j] == ')' && --depth == 0) break;
            }
            const size_t stop = std::min(s.size(), j + 1);
            word += s.substr(i, stop - i);
            inWord = true;
            i = stop;
        } else if (c == '`') {
            const size_t end = s.find('`', i + 1);
            const size_t stop = end == std::string::npos ? s.size() : end + 1;
            word += s.substr(i, stop - i);
            inWord = true;
            i = stop;
        } else if (c == ' ' || c == '\t') {
            flush();
            ++i;
        } else if (c == '\n' || c == ';') {
            flush();
            // A line break separates commands just as ";" does, so a script of several lines runs
            // in order.
            out.push_back({Token::Op, ";"});
            ++i;
        } else if (c == '&' || c == '|') {
            flush();
            if (i + 1 < s.size() && s[i + 1] == c) {
                out.push_back({Token::Op, std::string(2, c)});
                i += 2;
            } else {
                out.push_back({Token::Op, std::string(1, c)});
                ++i;
            }
        } else if (c == '>' || c == '<') {
            // "2>" and "2>&1" belong to the operator.
            std::string op;
            // Only a word that is exactly 2 joins the operator: "ls 2>x" gives "2>", but "file2>x"
            // keeps the word file2 and gives a plain ">".
            if (inWord && word == "2") {
                op = "2";
                word.clear();
                inWord = false;
            }
            flush();
            op.push_back(c);
            ++i;
            if (c == '>' && i < s.size() && s[i] == '>') {
                op.push_back('>');
                ++i;
            }
            // Takes the &1 of "2>&1" into the operator; otherwise the "&" would be read as the end
            // of the command.
            if (i + 1 < s.size() && s[i] == '&' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
                op += s.substr(i, 2);
                i += 2;
            }
            out.push_back({Token::Op, op});
        } else {
            word.push_back(c);
            inWord = true;
            ++i;
        }
    }
    flush();
    return out;
}

class Shell {
public:
    explicit Shell(SimRecorder& r) : m_rec(r) {}

    // Each pipeline that runs starts with its own copy of input. The result's status is that of
    // the last pipeline that ran, or 0 if there was none.
    ShellResult Run(const std::string& line, const std::string& input = std::string())
    {
        ShellResult result;
        const auto tokens = Lex(line);
        size_t i = 0;
        // Starting with ";" makes the first pipeline run unconditionally.
        std::string pendingOp = ";";
        while (i < tokens.size()) {
            // One pipeline up to ";", "&&", "||" or "&".
            std::vector<std::vector<Token>> stages(1);
            while (i < tokens.size() && !(tokens[i].kind == Token::Op &&
                                          (tokens[i].text == ";" || tokens[i].text == "&&" ||
                                           tokens[i].text == "||" || tokens[i].text == "&"))) {
                if (tokens[i].kind == Token::Op && tokens[i].text == "|") stages.emplace_back();
                else stages.back().push_back(tokens[i]);
                ++i;
            }
            // A skipped pipeline leaves m_status alone, so in "false && echo a || echo b" the
            // status 1 of false skips the first echo and still lets the second run. "&" acts like
            // ";": nothing runs in the background.
            const bool run = pendingOp == ";" || pendingOp == "&" || (pendingOp == "&&" && m_status == 0) ||
                             (pendingOp == "||" && m_status != 0);
            if (run) {
                std::string data = input;
                for (size_t k = 0; k < stages.size(); ++k) {
                    std::string out;
                    // Stages run one after another, each to its end, and pass on their whole
                    // output as a string. The last stage sets the status, so "false | true" counts
                    // as success.
                    m_status = RunSimple(stages[k], data, out);
                    if (k + 1 < stages.size()) data = out;
                    else result.output += out;
                }
            }
            // The operator after this pipeline decides about the next one. It is taken even when
            // this one was skipped.
            if (i < tokens.size()) pendingOp = tokens[i++].text;
        }
        result.status = m_status;
        return result;
    }

private:
    // Expands one raw word into fields.
    std::vector<std::string> Expand(const std::string& raw)
    {
        std::vector<std::string> fields;
        std::string cur;
        // Tells an empty field from no field: '' sets it and yields an empty argument, while an
        // unset $NAME outside quotes adds nothing.
        bool has = false;
        // The first and last pieces stay joined to the text around them: a$(echo 1 2)b gives "a1"
        // and "2b".
        auto splitInto = [&](const std::string& text) {
            for (char c : text) {
                if (c == ' ' || c == '\t' || c == '\n') {
                    if (has) fields.push_back(cur);
                    cur.clear();
                    has = false;
                } else {
                    cur.push_back(c);
                    has = true;
                }
            }
        };
        size_t i = 0;
        while (i < raw.size()) {
            const char c = raw[i];
            if (c == '\'') {
                const size_t end = raw.find('\'', i + 1);
                const size_t stop = end == std::string::npos ? raw.size() : end;
                cur += raw.substr(i + 1, stop - i - 1);
                has = true;
                i = stop + 1;
            } else if (c == '"') {
                has = true;
                ++i;
                while (i < raw.size() && raw[i] != '"') {
                    // Inside double quotes a backslash escapes only $, a backquote, a double quote
                    // or another backslash. Before anything else it is kept, so "a\n" stays four
                    // characters less its quotes: a, the backslash and n.
                    if (raw[i] == '\\' && i + 1 < raw.size() && std::string("$`\"\\").find(raw[i + 1]) != std::string::npos) {
                        cur.push_back(raw[i + 1]);
                        i += 2;
                    } else if (raw[i] == '$' || raw[i] == '`') {
                        size_t used = 0;
                        // Added without splitting, so blanks and line breaks from the command stay
                        // inside the one argument.
                        cur += Substitute(raw, i, used);
                        i += used;
                    } else {
                        cur.push_back(raw[i++]);
                    }
                }
                ++i;
            } else if (c == '\\') {
                if (i + 1 < raw.size()) cur.push_back(raw[i + 1]);
                has = true;
                i += 2;
            } else if (c == '$' || c == '`') {
                size_t used = 0;
                splitInto(Substitute(raw, i, used));
                i += used;
            } else {
                cur.push_back(c);
                has = true;
                ++i;
            }
        }
        if (has) fields.push_back(cur);
        return fields;
    }

    // "$(...)", "`...`", "$?", "$NAME" at raw[at]; used receives the length consumed.
    std::string Substitute(const std::string& raw, size_t at, size_t& used)
    {
        std::string inner;
        if (raw[at] == '`') {
            const size_t end = raw.find('`', at + 1);
            const size_t stop = end == std::string::npos ? raw.size() : end;
            inner = raw.substr(at + 1, stop - at - 1);
            used = stop + 1 - at;
        } else if (at + 1 < raw.size() && raw[at + 1] == '(') {
            int depth = 0;
            size_t j = at + 1;
            for (; j < raw.size(); ++j) {
                if (raw[j] == '(') ++depth;
                else if (raw[j] == ')' && --depth == 0) break;
            }
            // For "$(echo a)" at 0 the closing parenthesis is at j = 8: inner is the 6 characters
            // "echo a" and used is 9. Without a closing parenthesis j is the size, and min keeps
            // used within the word.
            inner = raw.substr(at + 2, j - at - 2);
            used = std::min(raw.size(), j + 1) - at;
        } else if (at + 1 < raw.size() && raw[at + 1] == '?') {
            used = 2;
            return std::to_string(m_status);
        } else {
            size_t j = at + 1;
            while (j < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[j])) || raw[j] == '_')) ++j;
            used = j - at;
            // No name follows, so the dollar sign stands for itself.
            if (used == 1) return "$";
            return std::string();   // no variables are set on the recorder
        }
        if (++m_depth > 16) {
            --m_depth;
            return std::string();
        }
        const int saved = m_status;
        // The inner command has a status of its own that starts at 0, so $? here is not the
        // caller's. Whatever it does to the recorder's files and properties remains. Trailing line
        // breaks are cut from its output below, so $(getprop NAME) can be used as a plain value.
        std::string out = Shell(m_rec).Run(inner).output;
        m_status = saved;
        --m_depth;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Runs one stage of a pipeline. Redirections may stand anywhere among the words, and with
    // several output redirections only the last one takes effect.
    int RunSimple(const std::vector<Token>& tokens, const std::string& input, std::string& out)
    {
        std::vector<std::string> args;
        std::string redirect;
        bool append = false;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.kind == Token::Word) {
                // Fields are added one by one, so a substitution can supply several arguments or
                // even the command name.
                for (auto& f : Expand(t.text)) args.push_back(f);
            } else if ((t.text == ">" || t.text == ">>") && i + 1 < tokens.size()) {
                auto f = Expand(tokens[++i].text);
                redirect = f.empty() ? std::string() : f[0];
                append = t.text == ">>";
            } else if ((t.text == "2>" || t.text == "2>>" || t.text == "<") && i + 1 < tokens.size()) {
                // Steps over the file name so that it doesn't become an argument. "2>&1" matches
                // neither branch and is dropped, which suits it since messages are in the normal
                // output already.
                ++i;   // standard error and input redirections are not followed
            }
        }
        // Nothing is left to run, for example after expanding a lone $NAME; that counts as
        // success.
        if (args.empty()) return 0;
        std::string text;
        // The command runs before its target is looked at, so its effects remain even if the
        // redirection is then refused.
        const int status = Command(args, input, text);
        // Output for /dev/null is dropped: it meets neither this condition nor the one that adds
        // to out.
        if (!redirect.empty() && redirect != "/dev/null") {
            const fs::path target = m_rec.Map(redirect);
            // Map gives an empty path for a target with "..", which is reported as a shell would
            // report a file it can't create.
            if (target.empty()) {
                out += "sh: can't create " + redirect + ": Permission denied\n";
                return 1;
            }
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            std::ofstream f(target, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
            f << text;
        } else if (redirect.empty()) {
            out += text;
        }
        return status;
    }

    int Command(const std::vector<std::string>& a, const std::string& input, std::string& out)
    {
        const std::string& cmd = a[0];
        if (cmd == "echo") {
            size_t i = 1;
            bool newline = true;
            if (a.size() > 1 && a[1] == "-n") {
                newline = false;
                i = 2;
            }
            for (size_t k = i; k < a.size(); ++k) out += (k > i ? " " : "") + a[k];
            if (newline) out += "\n";
            return 0;
        }
        if (cmd == "true") return 0;
        if (cmd == "false") return 1;
        if (cmd == "sh" && a.size() >= 3 && a[1] == "-c") {
            // The script gets this stage's input, so a cat inside it sees the piped text.
            // Arguments after the script are ignored.
            auto r = Shell(m_rec).Run(a[2], input);
            out += r.output;
            return r.status;
        }
        if (cmd == "getprop") {
            if (a.size() == 1) {
                // Lists these five names only, with defaults where no file exists; other
                // properties must be asked for by name.
                for (const char* p : {"ro.product.model", "ro.build.display.id", "sys.boot_completed", "sys.usb.state",
                                      "tarvo.rur.serialno"})
                    out += std::string("[") + p + "]: [" + m_rec.Prop(p) + "]\n";
                return 0;
            }
            // A name that is neither stored nor has a default prints an empty line and still
            // succeeds.
            out += m_rec.Prop(a[1]) + "\n";
            return 0;
        }
        if (cmd == "setprop") {
            if (a.size() != 3) {
                out += "usage: setprop NAME VALUE\n";
                return 1;
            }
            m_rec.SetProp(a[1], a[2]);
            // The state follows the configuration at once, so a caller that sets the USB mode and
            // then polls the state sees the change.
            if (a[1] == "sys.usb.config") m_rec.SetProp("sys.usb.state", a[2]);
            return 0;
        }
        if (cmd == "password") {
            if (a.size() == 2 && a[1] == m_rec.Password()) {
                out += "Login OK\n";
                return 0;
            }
            out += "Login Failed\n";
            return 1;
        }
        if (cmd == "vovadazodivivi" || cmd == "rediriziza") {
            // Each recorder has just one of the two programs, chosen by its model. Calling the
            // other fails with 127 like any unknown command, which lets a caller find out which
            // kind it is talking to.
            if (cmd != m_rec.ServiceProgram()) {
                out += "/system/bin/sh: " + cmd + ": not found\n";
                return 127;
            }
            return Service(a, out);
        }
        if (cmd == "reboot") {
            const std::string how = a.size() > 1 ? a[1] : "";
            // Nothing restarts; the event log is the only trace. Without an argument the entry is
            // "reboot " with the blank at its end.
            m_rec.Event(how == "-p" ? "poweroff" : "reboot " + how);
            return 0;
        }
        if (cmd == "am") {
            if (a.size() >= 4 && a[1] == "broadcast" && a[2] == "-a") {
                std::string path;
                // Looks for --es path VALUE anywhere after the action; the last one wins, and path
                // stays empty if there is none.
                for (size_t k = 3; k + 2 < a.size(); ++k)
                    if (a[k] == "--es" && a[k + 1] == "path") path = a[k + 2];
                m_rec.Event("broadcast " + a[3] + " " + path);
                out += "Broadcasting: Intent { act=" + a[3] + " flg=0x400000 (has extras) }\n"
                       "Broadcast completed: result=0\n";
                return 0;
            }
            out += "usage: am broadcast -a ACTION\n";
            return 1;
        }
        if (cmd == "ls" || cmd == "cat" || cmd == "du" || cmd == "mkdir" || cmd == "rm") return Files(a, input, out);
        if (cmd == "sleep") {
            const int s = a.size() > 1 ? std::atoi(a[1].c_str()) : 0;
            // Really waits, and so holds up the caller. The clamp turns negative values into 0 and
            // limits the wait to an hour.
            std::this_thread::sleep_for(std::chrono::seconds(std::clamp(s, 0, 3600)));
            return 0;
        }
        if (cmd == "id") {
            out += "uid=2000(shell) gid=2000(shell)\n";
            return 0;
        }
        out += "/system/bin/sh: " + cmd + ": not found\n";
        return 127;
    }

    int Service(const std::vector<std::string>& a, std::string& out)
    {
        const std::string sub = a.size() > 1 ? a[1] : "";
        if (sub == "getBatteryLevel") {
            std::string level = Trim(ReadText(m_rec.Folder() / "battery"));
            // A missing or blank battery file means a full battery.
            if (level.empty()) level = "100";
            out += "batterylevel:" + level + "\n";
            return 0;
        }
        if (sub == "getInfo") {
            bool found = false;
            const std::string text = ReadText(m_rec.Folder() / "identity", &found);
            if (!found) {
                out += "process FAILED\n";
                return 1;
            }
            std::map<std::string, std::string> values;
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                const size_t colon = line.find(':');
                // Splits at the first colon only, so a value may contain colons itself. Lines
                // without one are skipped.
                if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 1);
            }
            // Prints the five fields in this order whatever the order in the file; a field missing
            // there comes out with an empty value.
            for (const char* k : {"serialno", "policeno", "username", "unitno", "unitname"})
                out += std::string(k) + ":" + values[k] + "\n";
            return 0;
        }
        if (sub == "writeInfo") {
            static const std::vector<std::string> keys = {"serialno", "policeno", "username", "unitno", "unitname"};
            // The program, the subcommand and one argument for each of the five keys.
            if (a.size() != 7) {
                out += "process FAILED\n";
                return 1;
            }
            std::string text;
            for (size_t k = 0; k < keys.size(); ++k) {
                const std::string& arg = a[k + 2];
                // Arguments must come in the order of keys, each with its prefix: the first has to
                // begin with "serialno:". What follows the colon may be empty.
                if (arg.compare(0, keys[k].size() + 1, keys[k] + ":") != 0) {
                    out += "process FAILED\n";
                    return 1;
                }
                text += arg + "\n";
            }
            // Reached only when all five arguments passed, so a rejected call leaves the old
            // identity as it was. The lines have the form getInfo reads back.
            WriteText(m_rec.Folder() / "identity", text);
            out += "OK\n";
            return 0;
        }
        if (sub == "setMSDC") {
            // Both properties are set here because SetProp, unlike the setprop command, doesn't
            // carry one over to the other.
            m_rec.SetProp("sys.usb.state", "mtp,adb");
            m_rec.SetProp("sys.usb.config", "mtp,adb");
            m_rec.Event("setMSDC");
            return 0;
        }
        if (sub == "setOsdFile" && a.size() == 3) {
            bool found = false;
            // The argument is a path on the recorder, so the file must have been put there first.
            // A path that Map refuses counts as not found.
            const std::string text = ReadText(m_rec.Map(a[2]), &found);
            if (!found) {
                out += "setOsdFile FAILED\n";
                return 1;
            }
            // The desktop program writes one line "custom1:<text> custom2:<text>"; an older
            // form holds the two texts on two lines.
            std::string l1, l2;
            const size_t k1 = text.find("custom1:"), k2 = text.find(" custom2:");
            // For "custom1:A custom2:B" k2 is 9: l1 takes 9 - 8 = 1 character from position 8,
            // "A", and l2 starts at 9 + 9 = 18, "B". Blanks inside the first text are kept.
            if (k1 == 0 && k2 != std::string::npos) {
                l1 = text.substr(8, k2 - 8);
                l2 = text.substr(k2 + 9);
                while (!l2.empty() && (l2.back() == '\n' || l2.back() == '\r')) l2.pop_back();
            } else {
                std::istringstream in(text);
                // A missing second line leaves l2 empty, which clears that text.
                std::getline(in, l1);
                std::getline(in, l2);
                if (!l1.empty() && l1.back() == '\r') l1.pop_back();
                if (!l2.empty() && l2.back() == '\r') l2.pop_back();
            }
            m_rec.SetProp("tarvo.osd.custom1", l1);
            m_rec.SetProp("tarvo.osd.custom2", l2);
            out += "OK\n";
            return 0;
        }
        out += "process FAILED\n";
        return 1;
    }

    int Files(const std::vector<std::string>& a, const std::string& input, std::string& out)
    {
        const std::string& cmd = a[0];
        std::vector<std::string> paths;
        // Only -p changes anything. The other flags listed are accepted so that they aren't taken
        // for paths.
        bool flagP = false, flagK = false;
        for (size_t k = 1; k < a.size(); ++k) {
            if (a[k] == "-p") flagP = true;
            else if (a[k] == "-k") flagK = true;
            else if (a[k] == "-r" || a[k] == "-f" || a[k] == "-rf" || a[k] == "-l") {}
            else paths.push_back(a[k]);
        }
        (void)flagK;
        // Without a path cat passes on what the previous stage printed.
        if (cmd == "cat" && paths.empty()) {
            out += input;
            return 0;
        }
        // One bad path sets the status to 1, but the remaining paths are still handled.
        int status = 0;
        for (const auto& p : paths) {
            const fs::path f = m_rec.Map(p);
            std::error_code ec;
            const bool exists = !f.empty() && fs::exists(f, ec);
            // Comes before the check for existence, since the folder to create usually isn't there
            // yet.
            if (cmd == "mkdir") {
                if (f.empty()) { out += "mkdir: '" + p + "': Permission denied\n"; status = 1; continue; }
                if (flagP) fs::create_directories(f, ec);
                else fs::create_directory(f, ec);
                if (ec) { out += "mkdir: '" + p + "': " + ec.message() + "\n"; status = 1; }
                continue;
            }
            // A path refused by Map ends here too and is reported as missing.
            if (!exists) {
                out += cmd + ": " + p + ": No such file or directory\n";
                status = 1;
                continue;
            }
            if (cmd == "cat") {
                out += ReadText(f);
            } else if (cmd == "rm") {
                fs::remove_all(f, ec);
            } else if (cmd == "ls") {
                if (fs::is_directory(f, ec)) {
                    std::vector<std::string> names;
                    for (const auto& e : fs::directory_iterator(f, ec)) names.push_back(e.path().filename().string());
                    // The directory iterator gives no fixed order; sorting makes the listing
                    // repeatable.
                    std::sort(names.begin(), names.end());
                    for (const auto& n : names) out += n + "\n";
                } else {
                    out += p + "\n";
                }
            } else if (cmd == "du") {
                uintmax_t bytes = 0;
                if (fs::is_directory(f, ec)) {
                    for (const auto& e : fs::recursive_directory_iterator(f, ec))
                        if (e.is_regular_file(ec)) bytes += e.file_size(ec);
                } else {
                    bytes = fs::file_size(f, ec);
                }
                // Rounds up to whole units of 1024 bytes: 1 byte gives 1, 1024 give 1 and 1025
                // give 2048 / 1024 = 2. The sum is taken before rounding, so many small files in a
                // folder share units.
                out += std::to_string((bytes + 1023) / 1024) + "\t" + p + "\n";
            }
        }
        return status;
    }

    // Borrowed, so the recorder must outlive the Shell. Nested shells work on the same one.
    SimRecorder& m_rec;
    // Status of the last pipeline, read by && and || and by $?.
    int m_status = 0;
    int m_depth = 0;
};

}  // namespace

// Each call starts a new Shell, so no status carries over between command lines; what lasts is
// what the commands wrote to the recorder's folder.
ShellResult RunShell(SimRecorder& recorder, const std::string& commandLine)
{
    return Shell(recorder).Run(commandLine);
}

}  // namespace adbsim
