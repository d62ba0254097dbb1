/*
 * Runs a child process with standard output, standard error or both on a pseudo-terminal and the
 * rest on pipes, and gathers what it writes and its exit status. The environment and descriptors
 * are prepared first, then the child is spawned, then one poll loop drains both pipes and the
 * terminal together, so that a child filling one of them cannot block while another is being read.
 * The child is waited for only after all three have ended.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace wanderkin::testing {

Run runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, Streams terminal) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // A change "A=1" replaces any inherited A, while a bare "A" only removes it.
  for (const std::string& change : environment) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers lead into the strings of env, which must stay unchanged until the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  const char* name = ptsname(master);
  if (name == nullptr) std::abort();
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) std::abort();
  termios mode{};
  if (tcgetattr(slave, &mode) != 0) std::abort();
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written, no "\r\n"
  if (tcsetattr(slave, TCSANOW, &mode) != 0) std::abort();

  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, terminal.out ? slave : out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, terminal.err ? slave : err[1], 2);
  // Closing comes after the dup2 actions, which need these descriptors as their sources.
  for (const int fd : {out[0], out[1], err[0], err[1], slave, master}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies must go before the loop: while one stays open, its reading end never
  // reports an end and poll would wait forever.
  close(out[1]);
  close(err[1]);
  close(slave);
  Run run;
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    close(master);
    run.err = std::strerror(spawned);
    return run;
  }
  // What goes to the terminal lands in the stream it stands for.
  std::string screen;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[3] = {&run.out, &run.err, &screen};
  int open = 3;
  while (open > 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 3; ++i) {
      // A hang-up without POLLIN also sets revents, so the read below still runs and finds the
      // end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // The terminal's end reads EIO once the program's last descriptor on it is closed.
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream stays in its slot.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // A child ended by a signal leaves run.status at its initial value.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  (terminal.out ? run.out : run.err) += screen;
  return run;
}

}  // namespace wanderkin::testing
