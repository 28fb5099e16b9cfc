#include "Platform/Process/Processes.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Processes {

std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv, std::string& error)
{
    if (argv.empty()) {
        error = "no program to start";
        return std::nullopt;
    }
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Whatever a library of ours opened without close-on-exec (a listening socket, a
    // lock) must not outlive us in a program that runs on for hours: it would keep a
    // port busy or a lock held after we quit.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Its own session: the application outlives the helper and never gets its signals.
    // It starts with every signal unblocked and at its default, whatever this program
    // blocks (to read its stop signals) or ignores.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = argv[0] + ": " + std::strerror(result);
        return std::nullopt;
    }
    return pid;
}

std::optional<int> reapIfEnded(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;
    if (result < 0) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::optional<std::string> resolveExecutable(const std::string& command)
{
    const auto usable = [](const std::string& path) -> std::optional<std::string> {
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) {
            return std::nullopt;
        }
        return Paths::resolveLinks(path);
    };
    if (command.empty()) return std::nullopt;
    if (command.find('/') != std::string::npos) return usable(command);
    const char* value = std::getenv("PATH");
    std::stringstream folders(value ? value : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        if (auto found = usable(Paths::join(folder, command))) return found;
    }
    return std::nullopt;
}

namespace {

// Calls `visit` with "/proc/<pid>" and the pid of every process until it answers true.
void forEachProcess(const std::function<bool(const std::string& folder, const char* pid)>& visit)
{
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (const dirent* item = readdir(proc)) {
        char* end = nullptr;
        std::strtol(item->d_name, &end, 10);
        if (item->d_name[0] == '\0' || *end != '\0') continue;
        if (visit(std::string("/proc/") + item->d_name, item->d_name)) break;
    }
    closedir(proc);
}

std::optional<std::string> readLink(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0) return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
}

// The program file the process runs, as it was when it started.
std::optional<std::string> executableOf(const std::string& folder)
{
    auto path = readLink(folder + "/exe");
    // The kernel marks a program that was replaced on disk since it started.
    if (constexpr std::string_view deleted = " (deleted)"; path && path->ends_with(deleted)) {
        path->resize(path->size() - deleted.size());
    }
    return path;
}

// A program the kernel hands to an interpreter: the file begins with "#!".
bool isScript(const std::string& path)
{
    const int fd = RegularFile::open(path);
    if (fd < 0) return false;
    char start[2] = {};
    const bool script = read(fd, start, sizeof start) == 2 && start[0] == '#' && start[1] == '!';
    close(fd);
    return script;
}

// The process runs the script through its interpreter: the kernel starts
// "interpreter [one argument] script ...", so the script is the second or third word of
// the command line, as its path was given (relative ones from the process's folder).
bool runsScript(const std::string& folder, const std::string& script)
{
    std::string commandLine;
    if (!Files::readAll(folder + "/cmdline", commandLine)) return false;
    std::vector<std::string> words;
    std::stringstream stream(commandLine);
    for (std::string word; words.size() < 3 && std::getline(stream, word, '\0');) words.push_back(word);
    const auto workingFolder = readLink(folder + "/cwd");
    for (size_t index = 1; index < words.size(); ++index) {
        const std::string& word = words[index];
        if (word.empty()) continue;
        if (word.front() != '/' && !workingFolder) continue;
        const std::string path = word.front() == '/' ? word : Paths::join(*workingFolder, word);
        if (Paths::resolveLinks(path) == script) return true;
    }
    return false;
}

} // namespace

bool isRunning(const std::string& program)
{
    const uid_t user = getuid();
    const bool script = isScript(program);
    bool found = false;
    forEachProcess([&](const std::string& folder, const char*) {
        struct stat info;
        if (stat(folder.c_str(), &info) != 0 || info.st_uid != user) return false;
        if (const auto path = executableOf(folder)) found = *path == program;
        if (!found && script) found = runsScript(folder, program);
        return found;
    });
    return found;
}

namespace {

// The inodes of the sockets that listen on the port, from the kernel's table
// (/proc/net/tcp or tcp6): "sl local_address rem_address st ... uid timeout inode".
void addListeningInodes(const std::string& table, uint16_t port, std::set<std::string>& inodes)
{
    std::string text;
    if (!Files::readAll(table, text)) return;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        const size_t colon = local.rfind(':');
        constexpr const char* listening = "0A";
        if (colon == std::string::npos || state != listening) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
}

// The process's program name in full. The kernel's name (comm) is the start of the
// name of the file it ran, cut at 15 bytes: the executable's name, or for a program
// started through a link or an interpreter ("#!") the name on its command line.
std::string programName(const std::string& folder)
{
    std::string cut;
    Files::readAll(folder + "/comm", cut);
    while (!cut.empty() && cut.back() == '\n') cut.pop_back();
    constexpr size_t commLength = 15;
    if (cut.size() < commLength) return cut;
    std::vector<std::string> candidates;
    if (auto executable = executableOf(folder)) candidates.push_back(std::move(*executable));
    std::string commandLine;
    Files::readAll(folder + "/cmdline", commandLine);
    std::stringstream words(commandLine);
    // "interpreter [one argument] script ...", as runsScript() reads it.
    std::string word;
    for (int count = 0; count < 3 && std::getline(words, word, '\0'); ++count) candidates.push_back(word);
    for (const auto& candidate : candidates) {
        const std::string name = Paths::lastComponent(candidate);
        if (name.size() > cut.size() && name.starts_with(cut)) return name;
    }
    return cut;
}

} // namespace

std::optional<ProcessName> listeningOn(uint16_t port)
{
    std::set<std::string> sockets;
    addListeningInodes("/proc/net/tcp", port, sockets);
    addListeningInodes("/proc/net/tcp6", port, sockets);
    if (sockets.empty()) return std::nullopt;
    const pid_t self = getpid();
    std::optional<ProcessName> holder;
    forEachProcess([&](const std::string& folder, const char* pid) {
        const pid_t process = static_cast<pid_t>(std::strtol(pid, nullptr, 10));
        // This process counts only when no other one listens there too.
        if (holder && process == self) return false;
        DIR* descriptors = opendir((folder + "/fd").c_str());
        if (!descriptors) return false;
        bool listens = false;
        while (const dirent* descriptor = readdir(descriptors)) {
            const auto target = readLink(folder + "/fd/" + descriptor->d_name);
            if (!target || !target->starts_with("socket:[")) continue;
            listens = sockets.contains(target->substr(8, target->size() - 9));
            if (listens) break;
        }
        closedir(descriptors);
        if (listens) holder = ProcessName{process, programName(folder)};
        return listens && process != self;
    });
    return holder;
}

} // namespace Processes
