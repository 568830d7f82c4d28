// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowTexts.h"
#include "device/Clock.h"

#include <QDir>
#include <QStringList>

namespace app {

namespace {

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

QString NoDevPanelHint()
{
    return QStringLiteral("Ожидание подключения устройства...");
}

QString NoDevLine1()
{
    return QStringLiteral("Устройство KD718");
}

QString NoDevLine2()
{
    return QStringLiteral("не подключено!");
}

QString UnattendedWaitText()
{
    return QStringLiteral("Автоматическое обновление: ожидание KD718");
}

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
    if (version == 0)
        return QStringLiteral("Верися ПО : ДЕМО");
    return QStringLiteral("Верися ПО : ") + QString::number(version);
}

QString VersionNotReadText()
{
    return QStringLiteral("Верися ПО не прочитана");
}

QString IdentifierText(uint32_t id)
{
    if (id == 0)
        return QStringLiteral("Идентификатор : ДЕМО");
    return QStringLiteral("Идентификатор : %1 (%2h)")
        .arg(QString::number(id), QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper());
}

QString IdentifierNotReadText()
{
    return QStringLiteral("Идентификатор не прочитан");
}

QString AccessProblemText(const QString& node, const QString& guide)
{
    return QStringLiteral("Нет доступа к %1 — установите правило udev (%2)").arg(node, guide);
}

// --- the single-instance marker ---

QString AnotherInstanceText()
{
    return QStringLiteral("Программа уже запущена или завершена некорректно!\n"
                          "Если программа не запущена - завершите сеанс пользователя и повторите снова.");
}

QString MarkerFailedText(const QString& failure)
{
    return QStringLiteral("Не удалось создать метку запущенной программы:\n%1").arg(failure);
}

// --- files ---

QString FileReasonText(os::FileFailure failure, int systemError)
{
    switch (failure) {
    case os::FileFailure::None:
    case os::FileFailure::OpenFailed:
    case os::FileFailure::ReadFailed: break;
    case os::FileFailure::Folder: return QStringLiteral("это папка, а не файл.");
    case os::FileFailure::Fifo: return QStringLiteral("это канал (FIFO), а не обычный файл.");
    case os::FileFailure::Device: return QStringLiteral("это файл устройства, а не обычный файл.");
    case os::FileFailure::Socket: return QStringLiteral("это сокет, а не обычный файл.");
    case os::FileFailure::NotRegular: return QStringLiteral("это не обычный файл.");
    }
    return os::SystemErrorText(systemError);
}

QString ReadFailureText(const QString& path, os::FileFailure failure, int systemError)
{
    const QString verb
        = failure == os::FileFailure::OpenFailed ? QStringLiteral("открыть") : QStringLiteral("прочитать");
    return QStringLiteral("Не удалось %1 файл \"%2\":\n%3")
        .arg(verb, shown(path), FileReasonText(failure, systemError));
}

// --- the firmware image ---

QString ImageFilter()
{
    return QStringLiteral("Файл программы микроконтроллера *.cbin|*.cbin|Все файлы|*.*");
}

QString NoImageText()
{
    return QStringLiteral("Файл не загружен!");
}

QString EmptyFileText()
{
    return QStringLiteral("Файл пустой!");
}

QString ImageReadErrorText(const QString& fileName, const firmware::ImageLoad& load)
{
    return ReadFailureText(fileName, load.failure, load.systemError);
}

QString ImageProblemsText(const firmware::ImageLoad& load, int limit)
{
    QStringList lines;
    switch (load.text) {
    case firmware::ImageText::IntelHex:
        lines << QStringLiteral("это текст в формате Intel HEX, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::SRecord:
        lines << QStringLiteral("это текст в формате Motorola S-record, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::Other:
        lines << QStringLiteral("это текстовый файл, а не двоичный образ памяти (*.cbin);");
        break;
    case firmware::ImageText::None: break;
    }
    if (load.tooLong)
        lines << QStringLiteral("его размер %1 байт больше области программы устройства: "
                                "будут загружены только первые %2 байт;")
                     .arg(load.fileSize)
                     .arg(limit);
    for (QString& line : lines)
        line.prepend(QStringLiteral("- "));
    if (!lines.isEmpty())
        lines.last().chop(1);
    return lines.join(QLatin1Char('\n'));
}

QString ImageQuestionText(const QString& fileName, const firmware::ImageLoad& load, int limit)
{
    return QStringLiteral("Файл \"%1\" не похож на программу микроконтроллера:\n%2.\n\nВсё равно загрузить его?")
        .arg(shown(fileName), ImageProblemsText(load, limit));
}

QString ImageQuestionCaption()
{
    return QStringLiteral("Файл программы микроконтроллера");
}

// --- the clock ---

QString ClockYearOutOfRangeText(int year)
{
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

QString SaveFailureText(const schedule::ScheduleSave& save)
{
    using schedule::SaveProblem;
    QString reason;
    switch (save.problem) {
    case SaveProblem::None: return {};
    case SaveProblem::Folder: reason = FileReasonText(os::FileFailure::Folder, 0); break;
    case SaveProblem::NotRegular: reason = FileReasonText(save.kind, 0); break;
    case SaveProblem::NoFolder: reason = QStringLiteral("папки \"%1\" нет.").arg(shown(save.folder)); break;
    case SaveProblem::WriteProtected: reason = QStringLiteral("файл защищён от записи."); break;
    case SaveProblem::FolderTakesNoFile:
        reason = QStringLiteral("в папке \"%1\" нельзя создавать файлы (нет прав на запись).").arg(shown(save.folder));
        break;
    case SaveProblem::OpenFailed: reason = save.detail; break;
    case SaveProblem::WriteFailed:
        return QStringLiteral("Не удалось записать файл \"%1\":\n%2").arg(shown(save.path), save.detail);
    }
    return QStringLiteral("Не удалось сохранить файл \"%1\":\n%2").arg(shown(save.path), reason);
}

QString ScheduleFileProblemText(const schedule::ScheduleLoad& load)
{
    using schedule::LoadProblem;
    switch (load.problem()) {
    case LoadProblem::Unreadable: return ReadFailureText(load.source(), load.readFailure(), load.systemError());
    case LoadProblem::TooLarge:
        return QStringLiteral("Не удалось прочитать файл \"%1\":\nего размер %2 байт, а файл расписания "
                              "не бывает больше %3 байт.")
            .arg(shown(load.source()), QString::number(load.size()), QString::number(schedule::MaxScheduleFileSize));
    case LoadProblem::Utf16LE:
    case LoadProblem::Utf16BE:
    case LoadProblem::Utf32LE:
    case LoadProblem::Utf32BE:
        return QStringLiteral("Файл \"%1\" записан в кодировке %2.\n"
                              "Сохраните его как обычный текст (ANSI или UTF-8) и повторите.")
            .arg(shown(load.source()), schedule::EncodingName(load.problem()));
    case LoadProblem::None:
    case LoadProblem::TooManyLines:
    case LoadProblem::BadLine: break;
    }
    return {};
}

QString TooManyLinesText()
{
    return QStringLiteral("Превышено количество строк расписания(>120).\nОперация прервана.");
}

QString DroppedLinesText(int dropped)
{
    return QStringLiteral("Удалено пустых строк или комментариев : ") + QString::number(dropped);
}

QString FormatErrorText(int lineNumber)
{
    return QStringLiteral("Ошибка формата в строке ") + QString::number(lineNumber)
        + QStringLiteral(".\nОперация прервана.");
}

QString EmptyScheduleQuestion()
{
    return QStringLiteral("В файле нет ни одной записи расписания.\n"
                          "Все записи расписания устройства будут удалены.\n"
                          "Записать пустое расписание?");
}

QString EmptyScheduleCaption()
{
    return QStringLiteral("Файл расписания");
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
    return notInstalled(QStringLiteral("Не удалось сохранить копию программы \"%1\":\n%2")
                            .arg(shown(file), FileReasonText(failure, systemError)));
}

// --- Qt's own texts ---

QString OkButtonText()
{
    return QStringLiteral("ОК");
}

} // namespace app
