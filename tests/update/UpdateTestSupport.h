// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the self-update tests: a loopback HTTP server process, signed
// files and an independent CRC-32.
#include "Signer.h"
#include "http/CurlHttpClient.h"
#include "support/CoreSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace update_test {

// Short limits, so that a stalled server ends a request within seconds.
inline constexpr http::HttpTimeouts TestTimeouts {5000, 1, 120};

// tests/update/update_server.py as a child process on 127.0.0.1, on a port
// the system chose. Files served come from Root()/KD718.
class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    bool Running() const { return port_ > 0; }
    // "http://127.0.0.1:PORT" + prefix ("/redirect", "/stall", ...).
    QString Url(const QString& prefix = QString()) const;
    void Put(const QString& name, const QByteArray& bytes);
    void Remove(const QString& name);
    // The requests received so far: request line and headers, a blank line after each.
    QString RequestLog() const;
    void ClearLog();
    void Stop();

private:
    QTemporaryDir root_;
    QProcess process_;
    int port_ = 0;
};

// One server for all tests of a fixture (starting Python is slow); each test
// begins with an empty request log.
class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = std::make_unique<UpdateServer>(); }
    static void TearDownTestSuite() { shared_.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(server.Running());
        server.ClearLog();
    }
    UpdateServer& server = *shared_;

private:
    static inline std::unique_ptr<UpdateServer> shared_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

// The CRC-32 of IEEE 802.3 computed bit by bit, as 8 upper-case hex digits.
QString ReferenceCrc(const QByteArray& bytes);

// The version the tests' server announces, newer than the program's 3.
inline constexpr uint32_t NewVersion = 4;

signer::Bytes ToBytes(const QByteArray& bytes);
// `program` signed as `version`.
QByteArray Signed(const signer::Key& key, const QByteArray& program, uint32_t version = NewVersion);
QString PublicKey(const signer::Key& key);

// A VersionDocument of the given lines joined with `lineEnd`.
QByteArray Document(const QStringList& lines, const QByteArray& lineEnd = "\r\n");

} // namespace update_test
