// SPDX-License-Identifier: GPL-3.0-or-later
// The version check alone, with the program's HTTP client, for the test that
// watches its system calls:
//   kd718_version_check_step SERVER FOLDER
// checks SERVER for a newer version than 3 (FOLDER takes the download file)
// and ends when the check has; the exit status is 0 when it ended Current.
#include "http/CurlHttpClient.h"
#include "update/Updater.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 10;
    update::UpdaterSettings settings;
    settings.updateServer = QString::fromLocal8Bit(argv[1]);
    settings.programFolder = QString::fromLocal8Bit(argv[2]);
    settings.publisherKey = QString(64, QLatin1Char('1'));
    settings.programVersion = 3;
    http::CurlHttpClient client;
    update::Updater updater(settings, &client, nullptr);
    QObject::connect(&updater, &update::Updater::checkEnded, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(30000, &application, [] { QCoreApplication::exit(11); });
    updater.Check();
    const int status = QCoreApplication::exec();
    if (status != 0)
        return status;
    return updater.state() == update::Updater::State::Current ? 0 : 12;
}
