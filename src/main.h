#pragma once
// The start-up and exit sequences of the program.
#include <QtCore/QString>

class QTcpServer;

namespace quenmira_main {

// Runs start-up, the event loop and the shut-down steps; returns the process exit code.
int main(int argc, char** argv);
// Flushes the output streams and shuts logging down, then ends the process with `code`.
[[noreturn]] void exit_sequence(int code);

// Copies ".env.example" into the start-up data directory when it has no ".env".
void bootstrap_environment();
// Binds 127.0.0.1:47291 (backlog 1); nullptr when the port is taken.
QTcpServer* ensure_single_instance();

inline constexpr quint16 SINGLE_INSTANCE_PORT = 47291;

}  // namespace quenmira_main
