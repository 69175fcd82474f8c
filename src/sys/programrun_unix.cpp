/*
 * Starts a program with posix_spawnp() and waits for it. The words are turned into native bytes
 * first, then CleanSignals and NullInput supply the child's signal state and standard input, and
 * the wait status becomes the return value.
 */
#include "programrun_p.h"

#include "filename_p.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace Quillon {

namespace {

// Spawn attributes that give the child the signal state of a fresh process:
// nothing blocked, every signal at its default (SIGPIPE above all).
class CleanSignals
{
public:
    CleanSignals()
    {
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // Without these flags the mask and the default set above would be ignored.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~CleanSignals() { posix_spawnattr_destroy(&attributes); }
    Q_DISABLE_COPY_MOVE(CleanSignals)

    posix_spawnattr_t attributes;
};

class NullInput
{
public:
    NullInput()
    {
        posix_spawn_file_actions_init(&actions);
        // Opened in the child, so this process keeps its own standard input.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ~NullInput() { posix_spawn_file_actions_destroy(&actions); }
    Q_DISABLE_COPY_MOVE(NullInput)

    posix_spawn_file_actions_t actions;
};

} // namespace

int runProgram(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> words {nativeFileName(program)};
    for (const QString &argument : arguments)
        words.push_back(nativeFileName(argument));
    // Filled only once words is complete: the pointers lead into its byte arrays, which must live
    // and stay unchanged until the spawn.
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const CleanSignals signalState;
    const NullInput input;
    pid_t child = 0;
    if (posix_spawnp(&child, argv.front(), &input.actions, &signalState.attributes, argv.data(),
                     environ)
        != 0)
        return -2;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // An exit code of 3 returns 3; a child killed by SIGKILL has none and returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Quillon
