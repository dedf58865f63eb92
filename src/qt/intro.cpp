#include "intro.h"
#include "ui_intro.h"

#include "guiutil.h"
#include "scicon.h"

#include "util.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {
// One gigabyte as the dialog counts it.
const uint64_t GB_BYTES = 1000000000LL;
// What the block chain needs, in gigabytes.
const uint64_t BLOCK_CHAIN_SIZE = 2;
} // namespace

FreespaceChecker::FreespaceChecker(Intro* intro) : intro(intro) {}

void FreespaceChecker::check()
{
    const QString dataDirStr = intro->getPathToCheck();
    const fs::path dataDir = GUIUtil::qstringToBoostPath(dataDirStr);
    uint64_t freeBytesAvailable = 0;
    int replyStatus = ST_OK;
    QString replyMessage = tr("A new data directory will be created.");

    // The free space of the nearest ancestor that exists: that is where the data will go.
    fs::path parentDir = dataDir;
    fs::path parentDirOld = fs::path();
    boost::system::error_code ec;
    while (parentDir.has_parent_path() && !fs::exists(parentDir, ec)) {
        parentDir = parentDir.parent_path();
        if (parentDirOld == parentDir)
            break;
        parentDirOld = parentDir;
    }

    try {
        freeBytesAvailable = fs::space(parentDir).available;
        if (fs::exists(dataDir)) {
            if (fs::is_directory(dataDir)) {
                const QString separator = "<code>" + QDir::toNativeSeparators("/") + tr("name") + "</code>";
                replyStatus = ST_OK;
                replyMessage = tr("Directory already exists. Add %1 if you intend to create a new directory here.")
                                   .arg(separator);
            } else {
                replyStatus = ST_ERROR;
                replyMessage = tr("Path already exists, and is not a directory.");
            }
        }
    } catch (const fs::filesystem_error&) {
        replyStatus = ST_ERROR;
        replyMessage = tr("Cannot create data directory here.");
    }
    Q_EMIT reply(replyStatus, replyMessage, freeBytesAvailable);
}

Intro::Intro(QWidget* parent) : QDialog(parent), ui(new Ui::Intro), thread(nullptr), signalled(false)
{
    ui->setupUi(this);
    ui->sizeWarningLabel->setText(ui->sizeWarningLabel->text().arg(BLOCK_CHAIN_SIZE));
    startThread();
}

Intro::~Intro()
{
    delete ui;
    // The checker is deleted on its own thread; wait for that thread before the mutex and
    // the path it reads go away.
    Q_EMIT stopThread();
    thread->wait();
}

QString Intro::getDataDirectory()
{
    return ui->dataDirectory->text();
}

void Intro::setDataDirectory(const QString& dataDir)
{
    // The same text again changes nothing, yet OK must still wait for an answer about it.
    if (ui->dataDirectory->text() == dataDir)
        on_dataDirectory_textChanged(dataDir);
    ui->dataDirectory->setText(dataDir);
    if (dataDir == getDefaultDataDirectory()) {
        ui->dataDirDefault->setChecked(true);
        ui->dataDirectory->setEnabled(false);
        ui->ellipsisButton->setEnabled(false);
    } else {
        ui->dataDirCustom->setChecked(true);
        ui->dataDirectory->setEnabled(true);
        ui->ellipsisButton->setEnabled(true);
    }
}

QString Intro::getDefaultDataDirectory()
{
    return GUIUtil::boostPathToQString(GetDefaultDataDir());
}

bool Intro::pickDataDirectory()
{
    if (!GetArg("-datadir", "").empty())
        return true;

    QSettings settings;
    QString dataDir = settings.value("strDataDir", getDefaultDataDirectory()).toString();

    boost::system::error_code ec;
    if (!fs::exists(GUIUtil::qstringToBoostPath(dataDir), ec) || ec) {
        Intro intro;
        intro.setDataDirectory(dataDir);
        intro.setWindowIcon(SingleColorIcon(":icons/tovisan"));

        while (true) {
            if (!intro.exec())
                return false;
            dataDir = intro.getDataDirectory();
            try {
                TryCreateDirectory(GUIUtil::qstringToBoostPath(dataDir));
                break;
            } catch (const fs::filesystem_error&) {
                QMessageBox::critical(nullptr, tr("Quarnel"),
                                      tr("Error: Specified data directory \"%1\" cannot be created.").arg(dataDir));
                // Back to the dialog as the user left it.
            }
        }

        settings.setValue("strDataDir", dataDir);
    }
    if (dataDir != getDefaultDataDirectory()) {
        SoftSetArg("-datadir", GUIUtil::qstringToBoostPath(dataDir).string());
        ClearDatadirCache();
    }
    return true;
}

void Intro::setStatus(int status, const QString& message, quint64 bytesAvailable)
{
    switch (status) {
    case FreespaceChecker::ST_OK:
        ui->errorMessage->setText(message);
        ui->errorMessage->setStyleSheet("");
        break;
    case FreespaceChecker::ST_ERROR:
        ui->errorMessage->setText(tr("Error") + ": " + message);
        ui->errorMessage->setStyleSheet("QLabel { color: #800000 }");
        break;
    }
    if (status == FreespaceChecker::ST_ERROR) {
        ui->freeSpace->setText("");
    } else {
        QString freeString = tr("%n GB of free space available", "", int(bytesAvailable / GB_BYTES));
        if (bytesAvailable < BLOCK_CHAIN_SIZE * GB_BYTES) {
            freeString += " " + tr("(of %n GB needed)", "", int(BLOCK_CHAIN_SIZE));
            ui->freeSpace->setStyleSheet("QLabel { color: #800000 }");
        } else {
            ui->freeSpace->setStyleSheet("");
        }
        ui->freeSpace->setText(freeString + ".");
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(status != FreespaceChecker::ST_ERROR);
}

void Intro::on_dataDirectory_textChanged(const QString& dataDirStr)
{
    // OK waits for the answer about the new text.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    checkPath(dataDirStr);
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir = QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(nullptr, "Choose data directory", ui->dataDirectory->text()));
    if (!dir.isEmpty())
        ui->dataDirectory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    setDataDirectory(getDefaultDataDirectory());
}

void Intro::on_dataDirCustom_clicked()
{
    ui->dataDirectory->setEnabled(true);
    ui->ellipsisButton->setEnabled(true);
}

void Intro::startThread()
{
    thread = new QThread(this);
    FreespaceChecker* executor = new FreespaceChecker(this);
    executor->moveToThread(thread);

    connect(executor, &FreespaceChecker::reply, this, &Intro::setStatus);
    connect(this, &Intro::requestCheck, executor, &FreespaceChecker::check);
    connect(this, &Intro::stopThread, thread, &QThread::quit);
    // Deleted by the worker's own loop as it ends: a deleteLater queued beside quit could
    // be left behind by the ending loop.
    connect(thread, &QThread::finished, executor, &QObject::deleteLater);

    thread->start();
}

void Intro::checkPath(const QString& dataDir)
{
    QMutexLocker locker(&mutex);
    pathToCheck = dataDir;
    if (!signalled) {
        signalled = true;
        // Asked for once this thread is back in its event loop, so that a burst of edits
        // made in one go is checked once, with its newest text.
        QMetaObject::invokeMethod(this, [this]() { Q_EMIT requestCheck(); }, Qt::QueuedConnection);
    }
}

QString Intro::getPathToCheck()
{
    QMutexLocker locker(&mutex);
    const QString retval = pathToCheck;
    signalled = false;
    return retval;
}
