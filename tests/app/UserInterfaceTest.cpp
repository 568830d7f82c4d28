// SPDX-License-Identifier: GPL-3.0-or-later
// The real boxes of the user interface, opened and answered while they show:
// text from outside (release notes, file names, error texts) is shown as
// plain text, whole, and the box's buttons stay on the screen.
#include "app/UserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// What an open box showed.
struct Seen {
    bool found = false;
    QString title;
    QString text;          // the text shown, as the user can read it
    bool plain = false;    // shown as plain text (no markup, no images, no links)
    bool onScreen = false; // the box and all its buttons lie within the screen
};

// Runs `open` (which shows a modal box and returns when it is answered) and,
// while the box is up, reads it and clicks its `button`.
Seen readAndAnswer(const std::function<void()>& open, QDialogButtonBox::StandardButton button)
{
    Seen seen;
    int polls = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) {
            if (++polls > 1000) { // no box came up: let `open` return rather than hang
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        d->reject();
            }
            return;
        }
        poll.stop();
        seen.found = true;
        seen.title = box->windowTitle();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.text = label->text();
            seen.plain = label->textFormat() == Qt::PlainText;
        } else if (auto* edit = box->findChild<QPlainTextEdit*>()) {
            seen.text = edit->toPlainText();
            seen.plain = true;
        }
        const QRect screen = box->screen()->availableGeometry();
        seen.onScreen = screen.contains(box->frameGeometry());
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && !screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
                seen.onScreen = false;
        }
        auto* buttons = box->findChild<QDialogButtonBox*>();
        if (buttons && buttons->button(button))
            buttons->button(button)->click();
        else
            box->reject();
    });
    poll.start();
    open();
    return seen;
}

QString manyLines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("Строка %1 заметок к выпуску\n").arg(i);
    return text;
}

const QString Markup = QStringLiteral("<b>жирный</b> <img src=\"/usr/share/icons/hicolor/48x48/apps/kd718.png\">"
                                      " <a href=\"file:///etc/passwd\">ссылка</a>\n");

TEST(QuestionBox, NotesArePlainWholeAndTheAnswerStaysOnScreen)
{
    struct Case {
        const char* name;
        QString notes;
        QDialogButtonBox::StandardButton click;
        bool answer;
    };
    const Case cases[] = {
        {"ordinary notes, Yes", QStringLiteral("Исправлены ошибки.\n"), QDialogButtonBox::Yes, true},
        {"ordinary notes, No", QStringLiteral("Исправлены ошибки.\n"), QDialogButtonBox::No, false},
        {"markup, a picture and a link", Markup, QDialogButtonBox::Yes, true},
        {"100000 lines", manyLines(100000), QDialogButtonBox::Yes, true},
        {"one line of 100000 characters", QString(100000, QLatin1Char('x')) + '\n', QDialogButtonBox::No, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::QtUserInterface ui;
        bool answer = !c.answer;
        const Seen seen
            = readAndAnswer([&] { answer = ui.AskYesNo(c.notes, QStringLiteral("Загрузка обновления :")); }, c.click);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.title, QStringLiteral("Загрузка обновления :"));
        EXPECT_TRUE(seen.plain);
        EXPECT_TRUE(seen.text == c.notes) << "the whole notes, as they came";
        EXPECT_TRUE(seen.onScreen);
        EXPECT_EQ(answer, c.answer);
    }
}

// Enter answers the question with its default button: Yes, or No where a
// mistaken Yes would do harm.
TEST(QuestionBox, EnterAnswersTheDefault)
{
    for (const bool noByDefault : {false, true}) {
        SCOPED_TRACE(noByDefault ? "No by default" : "Yes by default");
        app::QtUserInterface ui;
        bool answer = noByDefault;
        bool shown = false, closedByEnter = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            shown = true;
            QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(focus, Qt::Key_Return);
            closedByEnter = !box->isVisible();
            if (!closedByEnter)
                box->done(-1);
        });
        poll.start();
        answer = ui.AskYesNo(QStringLiteral("Всё равно загрузить его?"), QStringLiteral("Файл"), noByDefault);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(closedByEnter);
        EXPECT_EQ(answer, !noByDefault);
    }
}

// The question shown without holding anything up: it returns at once, no
// window is modal while it shows, another window takes clicks meanwhile, and
// the answer arrives once, when it is given; a question whose owner object
// is gone closes and answers no one.
TEST(QuestionBox, LaterLeavesTheOtherWindowsUsable)
{
    app::QtUserInterface ui;
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Прочитать"), &window);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();

    for (const auto click : {QDialogButtonBox::Yes, QDialogButtonBox::No}) {
        SCOPED_TRACE(click == QDialogButtonBox::Yes ? "Yes" : "No");
        QObject owner;
        std::vector<bool> answers;
        QPointer<QWidget> box
            = ui.AskYesNoLater(QStringLiteral("Исправлены ошибки.\n"), QStringLiteral("Загрузка обновления :"), &owner,
                               [&](bool yes) { answers.push_back(yes); });
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->parentWidget(), nullptr) << "no owner window";
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(answers.empty()) << "the call returns before the answer";

        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicks, click == QDialogButtonBox::Yes ? 1 : 2) << "the window takes clicks";

        box->findChild<QDialogButtonBox*>()->button(click)->click();
        EXPECT_EQ(answers, std::vector<bool> {click == QDialogButtonBox::Yes});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(box) << "an answered box is gone";
    }

    bool answered = false;
    auto owner = std::make_unique<QObject>();
    QPointer<QWidget> box = ui.AskYesNoLater(QStringLiteral("?"), QStringLiteral("Загрузка обновления :"), owner.get(),
                                             [&](bool) { answered = true; });
    owner.reset();
    EXPECT_FALSE(box);
    EXPECT_FALSE(answered);
}

TEST(MessageBox, TextIsPlain)
{
    for (const QString& text : {Markup, QStringLiteral("Ошибка формата в строке 3.")}) {
        app::QtUserInterface ui;
        const Seen seen = readAndAnswer([&] { ui.ShowMessage(text); }, QDialogButtonBox::Ok);
        ASSERT_TRUE(seen.found);
        EXPECT_TRUE(seen.plain) << text.toStdString();
        EXPECT_EQ(seen.text, text);
        EXPECT_TRUE(seen.onScreen);
    }
}

} // namespace
