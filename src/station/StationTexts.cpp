// SPDX-License-Identifier: GPL-3.0-or-later
#include "station/StationTexts.h"
#include "device/Identification.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace station {

// Turns modes, actions, phases, counts and results into the Russian strings that the bench window
// shows. The functions keep no changing state, so they can be called in any order. Failures are
// composed in layers: stepText names what was being done, causeText why it failed, FailureText
// joins them with the number of attempts, and UnidentifiedReason puts its own heading before that.
// Several texts reuse a smaller one, so a change of wording in ColumnTitle, PhaseText or DoneText
// also shows in the texts built on it.
QString WindowTitle()
{
    return QStringLiteral("KD718 — стенд");
}

// The numbers follow the order of BenchModel::Column, from Port = 0 to Outcome = 7; a column moved
// there must be moved here too. VisitColumnTitle also borrows titles 0 and 1. Any other number
// gives an empty string.
QString ColumnTitle(int column)
{
    switch (column) {
    case 0: return QStringLiteral("Порт USB");
    case 1: return QStringLiteral("Идентификатор");
    case 2: return QStringLiteral("Режим");
    case 3: return QStringLiteral("Версия ПО");
    case 4: return QStringLiteral("Часы");
    case 5: return QStringLiteral("Состояние");
    case 6: return QStringLiteral("Ход работы");
    case 7: return QStringLiteral("Последний результат");
    default: return {};
    }
}

QString ClearLeftTitle()
{
    return QStringLiteral("Убрать отключённые");
}

QString StatusText(int devices, int working)
{
    return QStringLiteral("Устройств: %1, в работе: %2").arg(devices).arg(working);
}

// The dash for a value that is not there: besides a missing port it stands for a missing mode in
// ModeText and a missing identifier in the list of visits.
QString NoPortText()
{
    return QStringLiteral("—");
}

// Unknown has a word of its own, while None, where there is no mode to name, falls through to the
// dash.
QString ModeText(device::Mode mode)
{
    switch (mode) {
    case device::Mode::Application: return QStringLiteral("приложение");
    case device::Mode::Bootloader: return QStringLiteral("загрузчик");
    case device::Mode::Unknown: return QStringLiteral("неизвестен");
    case device::Mode::None: break;
    }
    return NoPortText();
}

QString IdleText()
{
    return QStringLiteral("готово к работе");
}
// Also the word for a good visit in VisitResultText, as FailedText is for a failed one.
QString DoneText()
{
    return QStringLiteral("выполнено");
}
QString FailedText()
{
    return QStringLiteral("ошибка");
}
QString LeftText()
{
    return QStringLiteral("отключено");
}
QString UnidentifiedText()
{
    return QStringLiteral("не опознано");
}

// No default in the switch, so a compiler that checks enum switches can point out a phase added
// without a text. The empty string after it answers a value outside the enumerators.
QString PhaseText(firmware::FlashPhase phase)
{
    switch (phase) {
    case firmware::FlashPhase::ToBootloader: return QStringLiteral("переход в загрузчик");
    case firmware::FlashPhase::Erase: return QStringLiteral("стирание");
    case firmware::FlashPhase::Write: return QStringLiteral("запись");
    case firmware::FlashPhase::Pause: return QStringLiteral("пауза");
    case firmware::FlashPhase::ToApplication: return QStringLiteral("запуск приложения");
    }
    return {};
}

QString ClockPhaseText()
{
    return QStringLiteral("установка времени");
}

// Uses the flashing phases' words, so a switch on its own and one within a programming run read
// alike. Any target but Bootloader counts as the application.
QString SwitchPhaseText(device::Mode target)
{
    return target == device::Mode::Bootloader ? PhaseText(firmware::FlashPhase::ToBootloader)
                                              : PhaseText(firmware::FlashPhase::ToApplication);
}

QString ActionTitle(Action action)
{
    switch (action) {
    case Action::Program: return QStringLiteral("Программировать");
    case Action::ToApplication: return QStringLiteral("Запустить приложение");
    case Action::ToBootloader: return QStringLiteral("Перейти в загрузчик");
    case Action::SetClock: return QStringLiteral("Установить время ПК");
    case Action::ReadClock: return QStringLiteral("Прочитать время");
    case Action::WriteSchedule: return QStringLiteral("Записать расписание");
    case Action::ReadSchedule: return QStringLiteral("Прочитать в папку");
    case Action::CompareSchedule: return QStringLiteral("Сравнить с файлом");
    }
    return {};
}

QString ClockReadPhaseText()
{
    return QStringLiteral("чтение времени");
}

// None means that the clock holds no valid time, which differs from 0, a clock that agrees with
// the host. The sign is written separately and the number as its absolute value, which puts a true
// minus sign, not a hyphen, before negatives: -125 gives "−125 с" and 3 gives "+3 с".
QString OffsetText(std::optional<qint64> seconds)
{
    if (!seconds)
        return QStringLiteral("нет верного времени");
    if (*seconds == 0)
        return QStringLiteral("0 с");
    return QStringLiteral("%1%2 с")
        .arg(*seconds > 0 ? QStringLiteral("+") : QStringLiteral("−"))
        .arg(std::abs(*seconds));
}

// With an offset of 3 the text ends in "от времени ПК +3 с". Without one, OffsetText already says
// that there is no valid time, so the words about the host's time are left out.
QString ClockReadText(const QString& clock, std::optional<qint64> seconds)
{
    return seconds ? QStringLiteral("часы: %1, от времени ПК %2").arg(clock, OffsetText(seconds))
                   : QStringLiteral("часы: %1, %2").arg(clock, OffsetText(seconds));
}

QString SchedulePhaseText(bool reading)
{
    return reading ? QStringLiteral("чтение расписания") : QStringLiteral("запись расписания");
}

QString ScheduleWrittenText()
{
    return QStringLiteral("расписание записано");
}

// Shows `file` just as it is passed, while the texts on comparing and the label cut the path down
// to the file name.
QString ScheduleSavedText(const QString& file)
{
    return QStringLiteral("расписание сохранено: %1").arg(file);
}

QString ScheduleSameText(const QString& file)
{
    return QStringLiteral("расписание совпадает с файлом %1").arg(QFileInfo(file).fileName());
}

// `entries` is how many entries differ and `first` the number of the first of them, printed as
// given: the caller decides whether numbering starts at 0 or 1.
QString ScheduleDiffersText(const QString& file, int entries, int first)
{
    return QStringLiteral("расписание отличается от файла %1: записей %2, первая — запись %3")
        .arg(QFileInfo(file).fileName())
        .arg(entries)
        .arg(first);
}

QString ScheduleLabel(const QString& file, int lines)
{
    return QStringLiteral("Расписание: %1 (строк: %2)").arg(QFileInfo(file).fileName()).arg(lines);
}

QString NoScheduleText()
{
    return QStringLiteral("Файл расписания не выбран!");
}

// The ";;" separates the filters of a Qt file dialog; the second one lets the user pick a file
// with another extension.
QString ScheduleFilter()
{
    return QStringLiteral("Файл расписания (*.shd);;Все файлы (*)");
}

QString ChooseScheduleTitle()
{
    return QStringLiteral("Файл расписания…");
}

QString ChooseFolderTitle()
{
    return QStringLiteral("Папка для расписаний");
}

// `version` is used for Program alone and `clock` for SetClock alone, so other actions may pass
// anything there. ReadClock, ReadSchedule and CompareSchedule give an empty string: ClockReadText,
// ScheduleSavedText, ScheduleSameText and ScheduleDiffersText hold their words.
QString SuccessText(Action action, int version, const QDateTime& clock)
{
    switch (action) {
    case Action::Program: return QStringLiteral("запрограммировано, версия ПО %1").arg(version);
    case Action::ToApplication: return QStringLiteral("приложение запущено");
    case Action::ToBootloader: return QStringLiteral("загрузчик запущен");
    case Action::SetClock:
        // In Qt's format "MM" is the month and "mm" the minutes, so the case of the letters
        // matters.
        return QStringLiteral("время установлено: %1").arg(clock.toString(QStringLiteral("HH:mm:ss dd.MM.yyyy")));
    case Action::WriteSchedule: return ScheduleWrittenText();
    case Action::ReadClock:
    case Action::ReadSchedule:
    case Action::CompareSchedule: break; // their texts name the file
    }
    return {};
}

// Tells only the bootloader apart; any other mode, Unknown included, reads as a running
// application, so the caller has to know the mode first.
QString AlreadyText(device::Mode mode)
{
    return mode == device::Mode::Bootloader ? QStringLiteral("уже в загрузчике")
                                            : QStringLiteral("приложение уже работает");
}

// What `detail` holds depends on the refusal: the other device for Twin, the name of the needed
// mode for WrongMode, the complete message for SaveFailed. NoIdentifier ignores it.
QString RefusalText(Refusal refusal, const QString& detail)
{
    switch (refusal) {
    case Refusal::Twin:
        return QStringLiteral("не выполнено: тот же идентификатор у устройства %1, их не различить").arg(detail);
    case Refusal::NoIdentifier:
        return QStringLiteral("не выполнено: идентификатор не прочитан, устройство не найти после перезапуска");
    case Refusal::WrongMode: return QStringLiteral("не выполнено: нужен режим «%1»").arg(detail);
    // The message may span lines, while an outcome is shown on one line of the table. The copy is
    // needed because replace() changes the string in place and `detail` is const.
    case Refusal::SaveFailed: return QString(detail).replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return {};
}

namespace {

// Names the step, with the position fields that have a meaning for it: `index` for clock registers
// and schedule words, `page` and `word` for flashing. Page 16 and word 25 in LoadPageWord give
// "стр. 16, слово 25". Other ends in the general word "операция".
QString stepText(const device::Failure& f)
{
    using device::Step;
    switch (f.what) {
    case Step::ReadDeviceType: return QStringLiteral("чтение типа устройства");
    case Step::ReadFirmwareVersion: return QStringLiteral("чтение версии ПО");
    case Step::ReadIdentifier: return QStringLiteral("чтение идентификатора");
    case Step::ReadClockRegister: return QStringLiteral("чтение регистра часов %1").arg(f.index);
    case Step::WriteClockRegister: return QStringLiteral("запись регистра часов %1").arg(f.index);
    case Step::SetClock: return QStringLiteral("установка времени");
    case Step::ReadScheduleWord: return QStringLiteral("чтение слова расписания %1").arg(f.index);
    case Step::WriteScheduleWord: return QStringLiteral("запись слова расписания %1").arg(f.index);
    case Step::Program: return QStringLiteral("программирование");
    case Step::ErasePage: return QStringLiteral("стирание, стр. %1").arg(f.page);
    case Step::LoadPageWord: return QStringLiteral("стр. %1, слово %2").arg(f.page).arg(f.word);
    case Step::WritePage: return QStringLiteral("запись стр. %1").arg(f.page);
    case Step::CheckPage: return QStringLiteral("проверка стр. %1").arg(f.page);
    case Step::StartApplication: return QStringLiteral("запуск приложения");
    case Step::SwitchToBootloader: return QStringLiteral("переход в загрузчик");
    case Step::SwitchToApplication: return QStringLiteral("переход в приложение");
    case Step::FollowDevice: return QStringLiteral("ожидание устройства после перезапуска");
    case Step::StartOperation: return QStringLiteral("начало операции");
    case Step::Other: break;
    }
    return QStringLiteral("операция");
}

// `value` changes its meaning with the cause: the type that the device reported for NotKD718, the
// year for YearOutOfRange. None and Other have no wording here and fall through to the reason
// carried by the failure.
QString causeText(const device::Failure& f)
{
    using device::Cause;
    switch (f.cause) {
    case Cause::RequestNotSent: return QStringLiteral("устройство не приняло запрос");
    case Cause::DeviceGone: return QStringLiteral("устройство отключено");
    case Cause::NoReply: return QStringLiteral("устройство не ответило");
    case Cause::InvalidReply: return QStringLiteral("неверный ответ устройства");
    case Cause::Stopped: return QStringLiteral("остановлено при закрытии программы");
    case Cause::NotKD718: return QStringLiteral("это не KD718 (тип %1)").arg(f.value);
    case Cause::YearOutOfRange: return QStringLiteral("год %1 устройство не хранит").arg(f.value);
    case Cause::NoImage: return NoImageText();
    case Cause::DidNotReturn: return QStringLiteral("устройство не вернулось вовремя");
    case Cause::Busy: return QStringLiteral("устройство занято");
    case Cause::Interrupted: return QStringLiteral("прервано");
    case Cause::None:
    case Cause::Other: break;
    }
    // Only the system's or the device's own words tell.
    return f.reason.isEmpty() ? QStringLiteral("причина неизвестна") : f.reason;
}

} // namespace

// A good result gives an empty string, and failure() is read only after that check.
QString FailureText(const device::Result& result)
{
    if (result.ok())
        return {};
    const device::Failure& f = result.failure();
    // The two-argument arg() fills both places in one pass, so a "%1" inside a reason taken from
    // the system stays as it is.
    QString text = QStringLiteral("%1: %2").arg(stepText(f), causeText(f));
    // One attempt is not worth a mention. Page 16, word 25, no reply and three attempts give "стр.
    // 16, слово 25: устройство не ответило (попыток: 3)".
    if (f.attempts > 1)
        text += QStringLiteral(" (попыток: %1)").arg(f.attempts);
    return text;
}

// Meant for a failed result: a good one would leave nothing after the colon.
QString UnidentifiedReason(const device::Result& result)
{
    return QStringLiteral("не опознано: %1").arg(FailureText(result));
}

QString ImageLabel(const QString& file, int length)
{
    return QStringLiteral("Файл: %1 (%2 байт)").arg(QFileInfo(file).fileName()).arg(length);
}

QString ImageFilter()
{
    return QStringLiteral("Файл программы микроконтроллера (*.cbin);;Все файлы (*)");
}

QString ChooseImageTitle()
{
    return QStringLiteral("Выбрать файл…");
}

// A selection of 0 names all the devices, in step with StationWindow::Targets, which takes every
// row when none is selected.
QString TargetsText(int selected, int all)
{
    if (selected > 0)
        return QStringLiteral("Действия для выбранных устройств: %1").arg(selected);
    return QStringLiteral("Действия для всех устройств: %1").arg(all);
}

QString LineModeTitle()
{
    return QStringLiteral("Каждое подключённое устройство:");
}

// Lower-case forms, because they complete the sentence begun by LineModeTitle. An action without
// one falls back to its capitalised button title.
QString LineActionText(Action action)
{
    switch (action) {
    case Action::Program: return QStringLiteral("программировать");
    case Action::WriteSchedule: return QStringLiteral("записать расписание");
    case Action::SetClock: return QStringLiteral("установить время ПК");
    default: break;
    }
    return ActionTitle(action);
}

QString LineCountText(int done, int failed)
{
    return QStringLiteral("готово %1, ошибок %2").arg(done).arg(failed);
}

QString ChooseLogTitle()
{
    return QStringLiteral("Журнал…");
}

QString LogFilter()
{
    return QStringLiteral("Журнал стенда (*.jsonl);;Все файлы (*)");
}

QString OpenLogFolderTitle()
{
    return QStringLiteral("Папка журнала");
}

QString LogLabel(const QString& file)
{
    return QStringLiteral("Журнал: %1").arg(file);
}

QString NoLogText()
{
    return QStringLiteral("Журнал не ведётся");
}

namespace {

// strerror() answers in the locale's encoding, hence fromLocal8Bit. The text is copied into the
// QString at once, since a later strerror() call may overwrite its buffer.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString LogOpenFailedText(const QString& file, int error)
{
    return QStringLiteral("Не удалось открыть журнал %1:\n%2").arg(file, systemReason(error));
}

// A line written only in part has no system error to explain it, so `error` is ignored when
// `partial` is set.
QString LogWriteFailedText(const QString& file, int error, bool partial)
{
    return QStringLiteral("Журнал %1 записан не полностью:\n%2")
        .arg(file, partial ? QStringLiteral("строка записана не целиком") : systemReason(error));
}

QString FolderNotOpenedText(const QString& folder)
{
    return QStringLiteral("Не удалось открыть папку %1").arg(folder);
}

QString VisitsTitle()
{
    return QStringLiteral("Последние записи журнала");
}

// Five columns, 0 to 4, in the order in which StationWindow::showVisit fills its cells. Port and
// identifier take their titles from the device table, so the two tables agree.
QString VisitColumnTitle(int column)
{
    switch (column) {
    case 0: return QStringLiteral("Время");
    case 1: return ColumnTitle(0);
    case 2: return ColumnTitle(1);
    case 3: return QStringLiteral("Действие");
    case 4: return QStringLiteral("Результат");
    default: return {};
    }
}

QString VisitActionText(const QString& command)
{
    // Longest names first: "clock set" before "clock".
    static const std::pair<const char*, const char*> names[] = {{"schedule write", "запись расписания"},
                                                                {"schedule read", "чтение расписания"},
                                                                {"schedule diff", "сравнение расписания"},
                                                                {"clock set", "установка времени"},
                                                                {"clock", "чтение времени"},
                                                                {"flash", "программирование"},
                                                                {"run", "запуск приложения"},
                                                                {"boot", "переход в загрузчик"},
                                                                {"info", "сведения об устройстве"}};
    for (const auto& [name, text] : names) {
        const QString n = QString::fromLatin1(name);
        // The name must be the whole command or be followed by a space: "flash a.cbin" matches
        // "flash", while "flashing" would not. With "clock" tried first, "clock set" would be
        // reported as a reading of the clock.
        if (command == n || command.startsWith(n + QLatin1Char(' ')))
            return QString::fromUtf8(text);
    }
    // An unlisted command is shown as it stands rather than hidden.
    return command;
}

// `failed` is looked at first, so a failed comparison reads as an error even if `differs` is set
// too.
QString VisitResultText(bool failed, bool differs)
{
    return failed ? FailedText() : differs ? QStringLiteral("отличается") : DoneText();
}

// Converts to the host's time zone before formatting, whatever zone the stored time carries.
QString VisitTimeText(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString CloseQuestion(int working)
{
    return QStringLiteral("Устройства ещё работают (%1).\n"
                          "Остановить их и закрыть программу? Каждое остановится между обменами с устройством.")
        .arg(working);
}

QString StoppingText(int working)
{
    return QStringLiteral("Остановка устройств: %1…").arg(working);
}

// The text also allows for a program that ended badly, which is why it advises ending the user's
// session.
QString AnotherProgramText()
{
    return QStringLiteral("Программа уже запущена или завершена некорректно!\n"
                          "Если программа не запущена - завершите сеанс пользователя и повторите снова.");
}

} // namespace station
