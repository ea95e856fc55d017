// SPDX-License-Identifier: Apache-2.0
// The updater against an HTTPS server of the test's own: its certificate authority is trusted only through the
// updateCaFile setting, the feeds and packages are signed with the tests' release key by the release tool, and the
// user's answer to the offer is given by the test. A plain HTTP server in the test's process stands for the
// loopback http:// the tests may use, and tells which addresses were asked for.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

#include "ApplicationSettings.h"
#include "firmware/FirmwareKey.h"
#include "firmware/FirmwareUpdater.h"

namespace {

// The server and its fixtures are made once for all cases.
class UpdateServer {
 public:
  bool start() {
    if (!folder.isValid()) return false;
    QProcess fixtures;
    fixtures.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(KELVO_UPDATE_SERVER_SCRIPT), QStringLiteral("fixtures"), folder.path(),
                    QStringLiteral("--release-tool"), QStringLiteral(KELVO_RELEASE_TOOL), QStringLiteral("--key"),
                    QStringLiteral(KELVO_TEST_RELEASE_KEY)});
    if (!fixtures.waitForFinished(60000) || fixtures.exitCode() != 0) return false;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KELVO_UPDATE_SERVER_SCRIPT), QStringLiteral("serve"), folder.path()});
    if (!server.waitForReadyRead(20000)) return false;
    port = server.readLine().trimmed().toInt();
    return port > 0;
  }

  ~UpdateServer() {
    server.closeWriteChannel();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(5000);
  }

  QString base(const QString& feedCase) const {
    return QStringLiteral("https://127.0.0.1:%1/%2/").arg(port).arg(feedCase);
  }
  QString caFile() const { return folder.filePath(QStringLiteral("ca.pem")); }
  QString www() const { return folder.filePath(QStringLiteral("www")); }
  int httpsPort() const { return port; }

 private:
  QTemporaryDir folder;
  QProcess server;
  int port = 0;
};

// Plain HTTP on 127.0.0.1, answered in this process: each path gets its fixed answer (404 otherwise), and every
// request's path is kept.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    server.listen(QHostAddress::LocalHost);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  QString base(const QString& feedCase) const {
    return QStringLiteral("http://127.0.0.1:%1/%2/").arg(server.serverPort()).arg(feedCase);
  }
  void serve(const QString& path, const QByteArray& response) { responses[path] = response; }
  void serveFeed(const QString& feedCase, const QByteArray& feed) {
    serve(QStringLiteral("/%1/firmware/kelvo-firmware.xml").arg(feedCase),
          "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(feed.size()) + "\r\nConnection: close\r\n\r\n" +
              feed);
  }
  void redirect(const QString& path, const QString& target) {
    serve(path,
          "HTTP/1.1 302 Found\r\nLocation: " + target.toUtf8() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  QStringList requested;

 private:
  void answer(QTcpSocket* socket) {
    QByteArray& received = pending[socket];
    received += socket->readAll();
    if (!received.contains("\r\n\r\n")) return;
    const QString path = QString::fromLatin1(received.split(' ').value(1));
    pending.remove(socket);
    requested << path;
    socket->write(responses.value(path, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    socket->disconnectFromHost();
  }

  QTcpServer server;
  QHash<QString, QByteArray> responses;
  QHash<QTcpSocket*, QByteArray> pending;
};

enum class Answer { Install, Skip, Cancel, CancelDownload };

struct RunResult {
  int outcome = -2;
  int offers = 0;
  QString reason;     // finishedWithReason()'s
  QString lastError;  // lastError() afterwards
  QStringList errors;
  QStringList verbose;
  QStringList debug;
};

class FirmwareUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<UpdateServer>();
    serverStarted = server->start();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    ASSERT_TRUE(serverStarted) << "the test's update server did not start";
    ASSERT_EQ(FirmwareKey::builtIn(), testPublicKey()) << "test programs link the tests' firmware key";
    ApplicationSettings::setUpdateCaFile(server->caFile());
    ApplicationSettings::setSkippedFirmwareVersion(QString());
    extraction = cache.filePath(QStringLiteral("Firmware"));
  }

  static QByteArray testPublicKey() {
    QFile key(QStringLiteral(KELVO_TEST_RELEASE_PUBLIC_KEY));
    return key.open(QIODevice::ReadOnly) ? key.readAll().trimmed() : QByteArray();
  }

  RunResult check(const QString& base, Answer answer, const QString& installed = QStringLiteral("1.0.0"),
                  const QByteArray& trustedKey = FirmwareKey::builtIn()) {
    ApplicationSettings::setUpdateServerUrl(base);
    FirmwareUpdater updater(trustedKey);
    updater.setExtractionDirectory(extraction);
    RunResult run;
    QObject::connect(&updater, &FirmwareUpdater::finishedWithReason,
                     [&run](int, const QString& reason) { run.reason = reason; });
    QObject::connect(&updater, &FirmwareUpdater::errorOccurred, [&run](const QString& e) { run.errors << e; });
    QObject::connect(&updater, &FirmwareUpdater::verboseMessageLogged, [&run](const QString& m) { run.verbose << m; });
    QObject::connect(&updater, &FirmwareUpdater::debugMessageLogged, [&run](const QString& m) { run.debug << m; });
    QObject::connect(&updater, &FirmwareUpdater::releaseOffered, [&](const QString& version) {
      ++run.offers;
      offeredVersion = version;
      if (answer == Answer::Skip) updater.skip();
      if (answer == Answer::Cancel) updater.cancel();
      if (answer == Answer::Install || answer == Answer::CancelDownload) updater.install();
    });
    QObject::connect(&updater, &FirmwareUpdater::downloadProgress, [&](qint64 received) {
      if (answer == Answer::CancelDownload && received > 0) updater.cancel();
    });
    QSignalSpy finished(&updater, &FirmwareUpdater::finished);
    EXPECT_TRUE(updater.checkForPackage(installed, QStringLiteral("firmware/kelvo-firmware.xml")));
    EXPECT_FALSE(updater.checkForPackage(installed, QStringLiteral("firmware/kelvo-firmware.xml")))
        << "a second run started while one was under way";
    if (!finished.wait(60000)) return run;
    run.outcome = finished.first().first().toInt();
    run.lastError = updater.lastError();
    return run;
  }

  bool unpacked() const { return QFileInfo::exists(extraction); }

  // What an earlier run left: a package the catalogue may still offer.
  void unpackEarlierPackage() {
    QDir().mkpath(extraction + QStringLiteral("/k2-150"));
    QFile descriptor(extraction + QStringLiteral("/k2-150/k2-150.xml"));
    ASSERT_TRUE(descriptor.open(QIODevice::WriteOnly));
    descriptor.write("<firmware version=\"2\"><version>1.5.0</version></firmware>");
  }
  bool earlierPackageKept() const {
    return QDir(extraction).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
               QStringList{QStringLiteral("k2-150")} &&
           QFileInfo::exists(extraction + QStringLiteral("/k2-150/k2-150.xml"));
  }
  QStringList cacheEntries() const {
    return QDir(cache.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  static std::unique_ptr<UpdateServer> server;
  static bool serverStarted;
  QTemporaryDir cache;
  QString extraction;
  QString offeredVersion;
};

std::unique_ptr<UpdateServer> FirmwareUpdaterTest::server;
bool FirmwareUpdaterTest::serverStarted = false;

TEST_F(FirmwareUpdaterTest, NewestReleaseAboveTheInstalledOneIsDownloadedVerifiedAndUnpacked) {
  unpackEarlierPackage();
  const RunResult run = check(server->base(QStringLiteral("newer")), Answer::Install);
  EXPECT_EQ(run.outcome, 1) << run.errors.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(run.offers, 1);
  EXPECT_EQ(offeredVersion, QStringLiteral("2.0"));
  EXPECT_TRUE(QFileInfo::exists(extraction + QStringLiteral("/k2-200/k2-200.xml")));
  EXPECT_TRUE(QFileInfo::exists(extraction + QStringLiteral("/k2-200/k2-200.bin")));
  EXPECT_FALSE(QFileInfo::exists(extraction + QStringLiteral("/k2-150"))) << "an earlier run's files remain";
  EXPECT_TRUE(run.reason.isEmpty());
  EXPECT_EQ(run.verbose, QStringList({QStringLiteral("Checking for update from '%1firmware/kelvo-firmware.xml'...")
                                          .arg(server->base(QStringLiteral("newer"))),
                                      QStringLiteral("Update success!")}));
  EXPECT_EQ(QDir(cache.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Firmware")})
      << "a staging folder was left behind";
}

// Every refused package ends as an error and leaves nothing unpacked, not even part of itself.
TEST_F(FirmwareUpdaterTest, RefusedPackagesAndUnreachableFeedsEndInTheErrorOutcome) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const QString downBase = QStringLiteral("https://127.0.0.1:%1/kelvo/").arg(closed.serverPort());
  closed.close();
  const struct {
    const char* name;
    QString base;
    const char* reason;
  } cases[] = {
      {"one byte of the package changed", server->base(QStringLiteral("tampered")), "signature does not verify"},
      {"an entry climbing out with ../", server->base(QStringLiteral("traversal")), "outside its folder"},
      {"a symbolic link entry", server->base(QStringLiteral("link")), "link or special file"},
      {"a package longer than the feed says", server->base(QStringLiteral("short")), "larger than 100 bytes"},
      {"a feed that redirects to itself", server->base(QStringLiteral("loop")), "redirect"},
      {"a feed that does not exist", server->base(QStringLiteral("missing")), "Not Found"},
      {"no server listening", downBase, "refused"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    unpackEarlierPackage();
    const RunResult run = check(test.base, Answer::Install);
    EXPECT_EQ(run.outcome, -1);
    EXPECT_EQ(
        run.errors,
        QStringList{QStringLiteral("Update failed while accessing '%1firmware/kelvo-firmware.xml'").arg(test.base)});
    EXPECT_TRUE(run.debug.join(QLatin1Char('\n')).contains(QLatin1String(test.reason), Qt::CaseInsensitive))
        << run.debug.join(QLatin1Char('\n')).toStdString();
    // The caller gets the same reason the debug log has.
    EXPECT_TRUE(run.reason.contains(QLatin1String(test.reason), Qt::CaseInsensitive)) << run.reason.toStdString();
    EXPECT_EQ(run.lastError, run.reason);
    EXPECT_TRUE(earlierPackageKept()) << "a failed run removed the packages unpacked before";
    EXPECT_FALSE(QFileInfo::exists(cache.filePath(QStringLiteral("escaped.txt"))));
    EXPECT_EQ(cacheEntries(), QStringList{QStringLiteral("Firmware")}) << "a staging folder was left behind";
  }
}

// Feeds, packages, release notes links and redirects are fetched over https:// only, or http:// to this computer; any
// other address ends the run with a reason naming the address and the rule, before anything more is fetched.
TEST_F(FirmwareUpdaterTest, AddressesOutsideHttpsOrThisComputerAreRefused) {
  LoopbackHttpServer plain;
  plain.redirect(QStringLiteral("/redirect/firmware/kelvo-firmware.xml"),
                 QStringLiteral("http://192.0.2.1/kelvo/firmware/kelvo-firmware.xml"));
  const QString fileBase = QUrl::fromLocalFile(server->www() + QStringLiteral("/newer/")).toString(QUrl::FullyEncoded);
  const QString httpsBase = QStringLiteral("https://127.0.0.1:%1/").arg(server->httpsPort());
  const struct {
    const char* name;
    QString base;
    QString reason;
    QStringList plainRequests;
  } cases[] = {
      {"a feed over http:// to another computer",
       QStringLiteral("http://192.0.2.1/kelvo/"),
       QStringLiteral("The update feed address http://192.0.2.1/kelvo/firmware/kelvo-firmware.xml is refused: only "
                      "https:// addresses are fetched (http:// only from this computer: 127.0.0.1, ::1, localhost)"),
       {}},
      {"a file:// feed",
       fileBase,
       QStringLiteral("The update feed address %1firmware/kelvo-firmware.xml is refused")
           .arg(QUrl(fileBase).toDisplayString()),
       {}},
      {"a file:// package",
       server->base(QStringLiteral("file-package")),
       QStringLiteral("The firmware package address file://%1/packages/good.zip is refused").arg(server->www()),
       {}},
      {"a package over http:// to another computer",
       server->base(QStringLiteral("plain-package")),
       QStringLiteral("The firmware package address http://192.0.2.1/packages/good.zip is refused"),
       {}},
      {"a file:// release notes link",
       server->base(QStringLiteral("file-notes")),
       QStringLiteral("The release notes link address file:///etc/passwd is refused"),
       {}},
      {"a redirect from http:// on this computer to http:// on another",
       plain.base(QStringLiteral("redirect")),
       QStringLiteral("The redirect address http://192.0.2.1/kelvo/firmware/kelvo-firmware.xml is refused"),
       {QStringLiteral("/redirect/firmware/kelvo-firmware.xml")}},
      {"a redirect from https:// to http:// on this computer",
       server->base(QStringLiteral("downgrade")),
       QStringLiteral("The redirect from %1downgrade/firmware/kelvo-firmware.xml to "
                      "http://127.0.0.1:1/downgrade/firmware/kelvo-firmware.xml is refused: it would leave https://")
           .arg(httpsBase),
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    plain.requested.clear();
    unpackEarlierPackage();
    const RunResult run = check(test.base, Answer::Install);
    EXPECT_EQ(run.outcome, -1);
    EXPECT_EQ(run.offers, 0);
    EXPECT_TRUE(run.reason.startsWith(test.reason)) << run.reason.toStdString();
    EXPECT_TRUE(run.debug.contains(run.reason)) << run.debug.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run.lastError, run.reason);
    EXPECT_EQ(plain.requested, test.plainRequests);
    EXPECT_TRUE(earlierPackageKept());
    EXPECT_EQ(cacheEntries(), QStringList{QStringLiteral("Firmware")});
  }
}

TEST_F(FirmwareUpdaterTest, PlainHttpToThisComputerIsFetched) {
  LoopbackHttpServer plain;
  QFile feed(server->www() + QStringLiteral("/current/firmware/kelvo-firmware.xml"));
  ASSERT_TRUE(feed.open(QIODevice::ReadOnly));
  plain.serveFeed(QStringLiteral("kelvo"), feed.readAll());
  const RunResult run = check(plain.base(QStringLiteral("kelvo")), Answer::Install);
  EXPECT_EQ(run.outcome, 0) << run.reason.toStdString();
  EXPECT_EQ(plain.requested, QStringList{QStringLiteral("/kelvo/firmware/kelvo-firmware.xml")});
}

// A build without a release key has the feed switched off: nothing is fetched, and the reason says so.
TEST_F(FirmwareUpdaterTest, WithoutAKeyNothingIsFetched) {
  LoopbackHttpServer plain;
  unpackEarlierPackage();
  const RunResult run = check(plain.base(QStringLiteral("kelvo")), Answer::Install, QStringLiteral("1.0.0"), {});
  const QString reason = QStringLiteral(
      "Firmware updates from the update server are switched off: this build has no release key to check them with");
  EXPECT_EQ(run.outcome, -1);
  EXPECT_EQ(run.reason, reason);
  EXPECT_EQ(run.lastError, reason);
  EXPECT_EQ(run.errors, QStringList{reason});
  EXPECT_TRUE(run.verbose.isEmpty()) << "a check was announced";
  EXPECT_TRUE(plain.requested.isEmpty());
  EXPECT_TRUE(earlierPackageKept());
  EXPECT_FALSE(FirmwareUpdater(QByteArray()).hasTrustedKey());
  EXPECT_TRUE(FirmwareUpdater().hasTrustedKey());
}

// The package verifies only under the key the updater was given: the tests' signature means nothing to another key.
TEST_F(FirmwareUpdaterTest, APackageSignedWithAnotherKeyIsNotUnpacked) {
  QByteArray otherKey = QByteArray::fromBase64(testPublicKey());
  otherKey[3] = static_cast<char>(otherKey[3] ^ 1);
  unpackEarlierPackage();
  const RunResult run =
      check(server->base(QStringLiteral("newer")), Answer::Install, QStringLiteral("1.0.0"), otherKey.toBase64());
  EXPECT_EQ(run.outcome, -1);
  EXPECT_EQ(run.reason, QStringLiteral("The firmware package's signature does not verify"));
  EXPECT_TRUE(earlierPackageKept());
}

TEST_F(FirmwareUpdaterTest, TheServerIsTrustedOnlyThroughTheConfiguredAuthority) {
  ApplicationSettings::setUpdateServerUrl(server->base(QStringLiteral("newer")));
  for (const QString& caFile : {QString(), cache.filePath(QStringLiteral("absent.pem"))}) {
    FirmwareUpdater updater;
    updater.setExtractionDirectory(extraction);
    ApplicationSettings::setUpdateCaFile(caFile);
    QSignalSpy offered(&updater, &FirmwareUpdater::releaseOffered);
    QSignalSpy finished(&updater, &FirmwareUpdater::finished);
    updater.checkForPackage(QStringLiteral("1.0.0"), QStringLiteral("firmware/kelvo-firmware.xml"));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(finished.first().first().toInt(), -1) << caFile.toStdString();
    EXPECT_TRUE(offered.isEmpty());
  }
}

TEST_F(FirmwareUpdaterTest, NoNewerReleaseCancelAndSkipEndWithoutAnUpdate) {
  const struct {
    const char* name;
    QString feedCase;
    Answer answer;
    int offers;
  } cases[] = {
      {"the feed's newest release is the installed one", QStringLiteral("current"), Answer::Install, 0},
      {"the user cancels the offer", QStringLiteral("newer"), Answer::Cancel, 1},
      {"the user cancels the download", QStringLiteral("slow"), Answer::CancelDownload, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    unpackEarlierPackage();
    const RunResult run = check(server->base(test.feedCase), test.answer);
    EXPECT_EQ(run.outcome, 0);
    EXPECT_EQ(run.offers, test.offers);
    EXPECT_TRUE(run.errors.isEmpty());
    EXPECT_TRUE(run.reason.isEmpty());
    EXPECT_EQ(run.verbose.value(1), QStringLiteral("No Update available."));
    EXPECT_TRUE(earlierPackageKept()) << "a run without a new package removed the packages unpacked before";
  }
}

TEST_F(FirmwareUpdaterTest, ASkippedReleaseIsNotOfferedAgainButANewerOneIs) {
  RunResult run = check(server->base(QStringLiteral("newer")), Answer::Skip);
  EXPECT_EQ(run.outcome, 0);
  EXPECT_EQ(run.offers, 1);
  run = check(server->base(QStringLiteral("newer")), Answer::Install);
  EXPECT_EQ(run.outcome, 0);
  EXPECT_EQ(run.offers, 0);
  EXPECT_FALSE(unpacked());
  // Skipping 2.0.0 says nothing about readers whose feed offers another release.
  ApplicationSettings::setSkippedFirmwareVersion(QStringLiteral("1.5.0"));
  run = check(server->base(QStringLiteral("newer")), Answer::Install);
  EXPECT_EQ(run.outcome, 1);
}

}  // namespace

namespace {

// The program may end while a package is still coming: the run ends quietly, and nothing hears of it afterwards.
TEST_F(FirmwareUpdaterTest, AnUpdaterDestroyedDuringADownloadEndsWithoutAnOutcome) {
  ApplicationSettings::setUpdateServerUrl(server->base(QStringLiteral("slow")));
  int outcomes = 0;
  {
    FirmwareUpdater updater;
    updater.setExtractionDirectory(extraction);
    QObject::connect(&updater, &FirmwareUpdater::finished, [&outcomes] { ++outcomes; });
    QObject::connect(&updater, &FirmwareUpdater::releaseOffered, &updater, &FirmwareUpdater::install);
    QSignalSpy progress(&updater, &FirmwareUpdater::downloadProgress);
    updater.checkForPackage(QStringLiteral("1.0.0"), QStringLiteral("firmware/kelvo-firmware.xml"));
    ASSERT_TRUE(progress.wait(30000));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(outcomes, 0);
  EXPECT_FALSE(unpacked());
}

}  // namespace
