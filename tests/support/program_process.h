// Starts the program itself, as a process of its own, for the tests that need one: the program
// built beside the tests (through the emulator's launcher when it is built for another
// architecture, see tests/CMakeLists.txt), on Qt's offscreen platform unless the environment
// given says otherwise.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace test_support {

// The tests' own environment, with Qt's offscreen platform.
inline QProcessEnvironment OffscreenEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return environment;
}

// Starts the program with `arguments` in `program`.
inline void StartProgram(QProcess& program, const QStringList& arguments,
                         const QProcessEnvironment& environment = OffscreenEnvironment()) {
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TUNAVO_PROGRAM), arguments);
}

}  // namespace test_support
