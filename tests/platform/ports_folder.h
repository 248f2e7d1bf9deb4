#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include "platform/serial/com_port.h"

namespace fw::test {

// A ports folder of the test's own: XDG_CONFIG_HOME points into a temporary
// directory for the fixture's lifetime.
class PortsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_config.isValid());
    m_saved = qgetenv("XDG_CONFIG_HOME");
    m_had_saved = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    ASSERT_TRUE(QDir().mkpath(platform::PortsFolder()));
  }
  void TearDown() override {
    if (m_had_saved)
      qputenv("XDG_CONFIG_HOME", m_saved);
    else
      qunsetenv("XDG_CONFIG_HOME");
  }

  // A symlink `name` in the ports folder pointing at `target`.
  void Map(const QString& name, const QString& target) {
    ASSERT_TRUE(QFile::link(target, platform::PortsFolder() + "/" + name)) << name.toStdString();
  }

  QTemporaryDir m_config;

 private:
  QByteArray m_saved;
  bool m_had_saved = false;
};

}  // namespace fw::test
