// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowTexts.h"
#include "device/Clock.h"

#include <QDir>
#include <QStringList>

namespace app {

namespace {

// Paths inside the messages get the platform's own separators, as runFileDialog does for chosen
// files. On Linux the path comes out unchanged.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// --- the window and its panels ---

QString BalloonTitle()
{
    return QStringLiteral("KD718 - Информация");
}

// The tooltip of the whole waiting panel. It also appears over the two big labels, because they
// let mouse events through.
QString NoDevPanelHint()
{
    return QStringLiteral("Ожидание подключения устройства...");
}

// The first half of a sentence that NoDevLine2 finishes on a second label. Both are drawn at 19
// pixels, so fitLabel keeps them centred: a text 200 pixels wide starts at x = 50 of the 300-pixel
// panel.
QString NoDevLine1()
{
    return QStringLiteral("Устройство KD718");
}

QString NoDevLine2()
{
    return QStringLiteral("не подключено!");
}

// Shown in a label 292 pixels wide without word wrap, so a longer wording would be cut off.
QString UnattendedWaitText()
{
    return QStringLiteral("Автоматическое обновление: ожидание KD718");
}

// The first string is the caption, the second the tooltip. Two buttons share this pair, one on the
// waiting panel and one on the application panel.
ButtonText UpdateProgramButton()
{
    return {QStringLiteral("Обновление ПО"), QStringLiteral("Загрузка обновления программы управления KD718.exe")};
}

QString BootPanelTitle()
{
    return QStringLiteral("Обновление программы устройства");
}

QString ImageFileLabel()
{
    return QStringLiteral("Файл программы");
}

QString ImageFileHint()
{
    return QStringLiteral("Файл обновления программы микроконтроллера");
}

ButtonText LoadImageButton()
{
    return {QStringLiteral("Загрузить"), QStringLiteral("Загрузка программы микроконтроллера из файла")};
}

ButtonText ProgramButton()
{
    return {QStringLiteral("Обновить"), QStringLiteral("Начать обновление программы микроконтроллера")};
}

ButtonText SkipButton()
{
    return {QStringLiteral("Пропустить"), QStringLiteral("Пропустить обновление программы микроконтроллера")};
}

QString AppPanelTitle()
{
    return QStringLiteral("Управление устройством");
}

QString ClockNotReadText()
{
    return QStringLiteral("Дата и время не прочитано");
}

ButtonText ReadClockButton()
{
    return {QStringLiteral("Прочитать дату и время"), QStringLiteral("Чтение даты и времени устройства")};
}

ButtonText SetClockButton()
{
    return {QStringLiteral("Установить дату и время"),
            QStringLiteral("Установка текущей даты и времени устройства по времени компьютера")};
}

ButtonText ReadScheduleButton()
{
    return {QStringLiteral("Выгрузить расписание"),
            QStringLiteral("Чтение расписания из устройства и сохранение в файл")};
}

ButtonText WriteScheduleButton()
{
    return {QStringLiteral("Загрузить расписание"),
            QStringLiteral("Загрузка расписания из файла и запись в устройство")};
}

ButtonText ToBootloaderButton()
{
    return {QStringLiteral("Обновление МК"), QStringLiteral("Переход к обновлению программы микроконтроллера")};
}

QString StartFailedCaption()
{
    return QStringLiteral("Run ERR");
}

// --- the identified device ---

QString VersionText(int32_t version)
{
    // Zero is shown as a word instead of a number.
    if (version == 0)
        return QStringLiteral("Верися ПО : ДЕМО");
    return QStringLiteral("Верися ПО : ") + QString::number(version);
}

// Both device panels start with this text.
QString VersionNotReadText()
{
    return QStringLiteral("Верися ПО не прочитана");
}

QString IdentifierText(uint32_t id)
{
    if (id == 0)
        return QStringLiteral("Идентификатор : ДЕМО");
    // The number is given in decimal and as eight hex digits padded with zeros: 48879 becomes
    // "48879 (0000BEEFh)". Only the digits go through toUpper, so the closing "h" stays small.
    return QStringLiteral("Идентификатор : %1 (%2h)")
        .arg(QString::number(id), QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper());
}

QString IdentifierNotReadText()
{
    return QStringLiteral("Идентификатор не прочитан");
}

QString AccessProblemText(const QString& node, const QString& guide)
{
    // Both strings go in with one arg call, so a "%2" inside the node's path is not taken for a
    // placeholder.
    return QStringLiteral("Нет доступа к %1 — установите правило udev (%2)").arg(node, guide);
}

// --- the single-instance marker ---

QString AnotherInstanceText()
{
    return QStringLiteral("Программа уже запущена или завершена некорректно!\n"
                          "Если программа не запущена - завершите сеанс пользователя и повторите снова.");
}

// --- files ---

// --- the firmware image ---

QString ImageFilter()
{
    // Description and mask pairs, in the form QtFilterFromPairs splits at '|'. The description
    // repeats the mask because the file dialog hides the filter details.
    return QStringLiteral("Файл программы микроконтроллера *.cbin|*.cbin|Все файлы|*.*");
}

// --- the clock ---

QString ClockYearOutOfRangeText(int year)
{
    // Chained arg calls are enough here: the values are numbers and cannot bring in a new
    // placeholder. The limits come from the device's clock constants, so the message follows them.
    return QStringLiteral("Год на часах компьютера (%1) вне диапазона %2-%3: часы устройства хранят только "
                          "две последние цифры года.\nДата и время устройства не изменены.")
        .arg(year)
        .arg(device::FirstClockYear)
        .arg(device::LastClockYear);
}

// --- the schedule ---

QString ScheduleFilter()
{
    return QStringLiteral("Файл расписания *.shd|*.shd|Все файлы|*.*");
}

// --- the self-update ---

QString UpdateAvailableText()
{
    return QStringLiteral("Доступна новая версия программы!");
}

QString UpdateQuestionCaption()
{
    return QStringLiteral("Загрузка обновления :");
}

QString UpdateDownloadedBalloon()
{
    return QStringLiteral("Загрузка обновления завершена.\nТребуется перезапуск.");
}

QString UpdateDownloadedText(const QString& savedCopy)
{
    // The name appears exactly as the caller passes it, without the separator conversion of
    // shown().
    return QStringLiteral("Загрузка обновления завершена. Программа будет перезапущена.\n"
                          "Старая версия программы будет сохранена как %1")
        .arg(savedCopy);
}

QString UpdateNotAuthenticText()
{
    return QStringLiteral("Ошибка контрольной суммы файла обновления!");
}

QString UpdateInterruptedText()
{
    return QStringLiteral("Ошибка загрузки обновления: связь с сервером прервана!");
}

namespace {

// Ends a failure message with the news that the update was not installed and the program goes on.
// The reason must already be filled in, since nothing is substituted here.
QString notInstalled(const QString& reason)
{
    return reason + QStringLiteral("\nОбновление не установлено, программа продолжает работу.");
}

} // namespace

QString HandOverStartFailedText(const QString& file)
{
    return notInstalled(QStringLiteral("Не удалось запустить \"%1\".").arg(shown(file)));
}

QString HandOverCopyFailedText(const QString& file, os::FileFailure failure, int systemError)
{
    // The path and the reason are filled in together, so a percent sign in the file name cannot
    // pull the reason into the wrong place. The system error code only serves the wording of the
    // reason.
    return notInstalled(QStringLiteral("Не удалось сохранить копию программы \"%1\":\n%2")
                            .arg(shown(file), FileReasonText(failure, systemError)));
}

// --- Qt's own texts ---

QString OkButtonText()
{
    // Both letters are Cyrillic and look the same as the Latin ones, so keep them when retyping.
    // CyrillicOk returns this text for Qt's "OK" button.
    return QStringLiteral("ОК");
}

} // namespace app
