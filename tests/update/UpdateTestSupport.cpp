// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace update_test {

// Runs the Python update server as a child process over a temporary folder, and builds the signed
// files, version documents and checksums the tests compare or serve. The constructor makes the
// served folder before the child starts, then waits for the port that Url() puts into addresses.
// Put() and Remove() change what is served, and the request log is a file beside that folder.
UpdateServer::UpdateServer()
{
    QDir(root_.path()).mkdir(QStringLiteral("KD718"));
    // Only stderr is forwarded; stdout stays readable here because the port arrives on it.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("python3"), {QStringLiteral(UPDATE_SERVER_SCRIPT), root_.path()});
    if (!process_.waitForStarted(10000))
        return;
    // The first line is the port.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) { }
    // An empty or non-numeric line converts to 0, which Running() reports as not running.
    port_ = process_.readLine().trimmed().toInt();
    EXPECT_GT(port_, 0) << "the update server did not start";
}

UpdateServer::~UpdateServer()
{
    Stop();
}

void UpdateServer::Stop()
{
    // Lets the destructor call this again after a test has stopped the server itself.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(10000);
}

QString UpdateServer::Url(const QString& prefix) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + prefix;
}

void UpdateServer::Put(const QString& name, const QByteArray& bytes)
{
    QFile file(root_.filePath(QStringLiteral("KD718/") + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void UpdateServer::Remove(const QString& name)
{
    QFile::remove(root_.filePath(QStringLiteral("KD718/") + name));
}

QString UpdateServer::RequestLog() const
{
    QFile file(root_.filePath(QStringLiteral("requests.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll());
}

void UpdateServer::ClearLog()
{
    QFile::remove(root_.filePath(QStringLiteral("requests.log")));
}

int ClosedPort()
{
    QTcpServer probe;
    // Port 0 makes the system pick a free port, known only once listening.
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QString ReferenceCrc(const QByteArray& bytes)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (const char c : bytes) {
        reg ^= uint8_t(c);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    // The final complement is padded with zeros, so empty input gives 00000000.
    return QStringLiteral("%1").arg(~reg, 8, 16, QLatin1Char('0')).toUpper();
}

signer::Bytes ToBytes(const QByteArray& bytes)
{
    return signer::Bytes(bytes.begin(), bytes.end());
}

QByteArray Signed(const signer::Key& key, const QByteArray& program, uint32_t version)
{
    const signer::Bytes trailer = signer::Trailer(key, ToBytes(program), version);
    return program + QByteArray(reinterpret_cast<const char*>(trailer.data()), qsizetype(trailer.size()));
}

QString PublicKey(const signer::Key& key)
{
    return QString::fromStdString(signer::PublicKeyHex(key));
}

// Ends each line with `lineEnd`, the last included: KD718 and 1 become KD718\r\n1\r\n.
QByteArray Document(const QStringList& lines, const QByteArray& lineEnd)
{
    QByteArray text;
    for (const QString& line : lines)
        text += line.toLatin1() + lineEnd;
    return text;
}

} // namespace update_test
