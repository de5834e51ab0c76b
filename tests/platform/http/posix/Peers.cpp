// The test peers that stand on POSIX: temporary directories, child processes, and the real
// servers started as children (nginx for the benchmarks, tinyproxy).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/platform/http/TestServer.h"

// Children get this process's environment, including anything set through SetTestEnvironment.
extern char** environ;

namespace qubrelo::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qubrelo-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the buffer holds the created directory's real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child are opened on /dev/null, so server chatter stays out of the
    // test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]. pid_ is assigned only when the spawn succeeds.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // Stopping asks politely first: SIGTERM, then up to 200 polls 10 ms apart (about 2 s). After
    // that, SIGKILL and a blocking waitpid, so no zombie is left.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int ChildProcess::Wait() {
    // Taking the pid out first means the destructor later sees -1 and does not signal an already
    // reaped process.
    const int pid = std::exchange(pid_, -1);
    int status = 0;
    if (pid <= 0) return -1;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal gives -1, the same value as a failure to wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LoopbackNginx::LoopbackNginx(const std::filesystem::path& root, std::chrono::seconds limit,
                             std::string_view locations, std::string_view httpDirectives)
    : port_(FreeLoopbackPort()) {
    const std::string d = directory_.path().string();
    std::filesystem::create_directories(directory_.path() / "temp");
    const auto config = directory_.path() / "nginx.conf";
    {
        std::ofstream conf(config);
        // With daemon and master_process off, nginx stays a single foreground process, so the
        // spawned pid is the server itself. The pid file, log and all temp paths go into the
        // temporary directory. httpDirectives lands inside http before server, and locations lands
        // inside the server block.
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
             << "  client_body_temp_path " << d << "/temp/body;\n"
             << "  proxy_temp_path " << d << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << d << "/temp/scgi;\n"
             << httpDirectives << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
             << root.string() << ";\n"
             << locations << "  }\n}\n";
    }
    // timeout ends nginx after limit seconds. -p and -e keep its prefix and early error log inside
    // the directory.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"timeout", std::to_string(limit.count()), "nginx", "-e",
                                 d + "/error.log", "-p", d, "-c", config.string()});
    // ok_ holds only if the spawn worked and the port accepts a connection within 10 s.
    ok_ = process_->running() && WaitForListening(port_, std::chrono::seconds(10));
}

std::string LoopbackNginx::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

TinyProxy::TinyProxy(std::optional<std::pair<std::string, std::string>> credentials) {
    // The directory and log are opened to everyone. When run as root, tinyproxy switches to nobody
    // (below) and must still write its log.
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::all);
    const auto config = directory_.path() / "tinyproxy.conf";
    const auto log = directory_.path() / "tinyproxy.log";
    std::ofstream(log).flush();
    std::filesystem::permissions(log, std::filesystem::perms::all);
    port_ = FreeLoopbackPort();
    {
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "LogFile \"" << log.string() << "\"\n"
            << "LogLevel Info\n"
            << "MaxClients 50\n"
            << "Allow 127.0.0.1\n"
            << "DisableViaHeader Yes\n";
        // Only a root process can switch user, so the User and Group lines are added just then.
        if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
        if (credentials)
            out << "BasicAuth " << credentials->first << " " << credentials->second << "\n";
    }
    // `timeout` ends tinyproxy even if this test process dies without running the destructor.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "timeout", "-s", "KILL", "600", "tinyproxy", "-d", "-c", config.string()});
    ok_ = process_->running() && WaitForListening(port_, std::chrono::seconds(10));
}

// The body runs before any member is destroyed, so tinyproxy is stopped before the directory
// holding its config and log is removed.
TinyProxy::~TinyProxy() { process_.reset(); }

std::string TinyProxy::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

bool ProxyPeersAvailable() { return true; }

std::string TinyProxy::Log() const {
    std::ifstream in(directory_.path() / "tinyproxy.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Overwrite flag 1 replaces any existing value of the variable.
void SetTestEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

void ClearTestEnvironment(const char* name) { ::unsetenv(name); }

}  // namespace qubrelo::testing
