/*
 * Gathers the page's figures into locals, writes them to the value labels with a colour that tells
 * how they moved, then keeps them as the base for the next round. Setting the model, showing the
 * page and pressing the button all lead to updateStatistics. The order inside it matters: the
 * labels are written while the previous figures still hold the last round, and only then are those
 * overwritten and fHavePrevious set.
 */
#include "statisticspage.h"

#include "ui_statisticspage.h"

#include "clientmodel.h"
#include "optionsmodel.h"
#include "tovisanunits.h"

#include "chain.h"
#include "core.h"
#include "pow.h"
#include "rpcserver.h"
#include "sync.h"
#include "wallet.h"

#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace {

QString Green(const QString& text)
{
    return "<b><font color=\"green\">" + text + "</font></b>";
}

QString Red(const QString& text)
{
    return "<b><font color=\"red\">" + text + "</font></b>";
}

// Green for a rise, red for a fall, plain otherwise (and with nothing to compare with).
template <typename T>
QString RiseOrFall(const QString& text, T now, T previous, bool fHavePrevious)
{
    if (!fHavePrevious || now == previous)
        return text;
    return now > previous ? Green(text) : Red(text);
}

} // namespace

StatisticsPage::StatisticsPage(QWidget* parent) : QWidget(parent), ui(new Ui::StatisticsPage)
{
    ui->setupUi(this);
    setFixedSize(400, 420);
    // The pressed signal fires on mouse down, so the figures refresh before the button is
    // released.
    connect(ui->startButton, &QToolButton::pressed, this, &StatisticsPage::updateStatistics);
    // The figures can be copied.
    for (QLabel* value : {ui->heightBox, ui->cBox, ui->connectionBox, ui->diffBox2, ui->volumeBox, ui->rewardBox,
                          ui->minBox, ui->maxBox})
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void StatisticsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page was given its model at start-up, before the chain was loaded or caught
    // up: whenever it comes into view it shows the figures of that moment.
    updateStatistics();
}

StatisticsPage::~StatisticsPage()
{
    delete ui;
}

void StatisticsPage::setModel(ClientModel* modelIn)
{
    model = modelIn;
    updateStatistics();
}

QString StatisticsPage::phaseText(int height)
{
    // Height 300 itself reads as the mixed phase, as all heights before it.
    return height > 300 ? "POS" : "POW - POS";
}

void StatisticsPage::updateStatistics()
{
    int nHeight = 0;
    double dPoSDifficulty = 0;
    int64_t nMoneySupply = 0;
    int64_t nMint = 0;
    uint64_t nNetworkWeight = 0;
    {
        // cs_main covers only the copying into locals; the labels are written after it is
        // released. With no best block the figures keep the zeros set above.
        LOCK(cs_main);
        if (pindexBest) {
            nHeight = pindexBest->nHeight;
            dPoSDifficulty = GetDifficulty(GetLastBlockIndex(pindexBest, true));
            // Integer division drops the fraction: a supply of 1234.9 coins shows as 1,234. The
            // mint below stays undivided, for formatWithUnit to put into the display unit.
            nMoneySupply = pindexBest->nMoneySupply / COIN;
            nMint = pindexBest->nMint;
            nNetworkWeight = (uint64_t)GetPoSKernelPS() / (uint64_t)COIN;
        }
    }
    const int nConnections = model ? model->getNumConnections(ClientModel::CONNECTIONS_ALL) : 0;
    const uint64_t nWeight = pwalletMain ? (uint64_t)pwalletMain->GetStakeWeight() / (uint64_t)COIN : 0;
    const QString phase = phaseText(nHeight);

    const QString height = QString::number(nHeight);
    // Height and network weight are marked on a rise only, so a height going from 1001 back to
    // 1000 stays plain.
    ui->heightBox->setText(fHavePrevious && nHeight > previousHeight ? Green(height) : height);
    const QString networkWeight = QString::number(nNetworkWeight);
    ui->maxBox->setText(fHavePrevious && nNetworkWeight > previousNetworkWeight ? Green(networkWeight) : networkWeight);
    // Going from height 300 to 301 turns the text into "POS", green in that update and plain in
    // the next one if the phase holds.
    ui->cBox->setText(phase == previousPhase ? phase : Green(phase));
    ui->minBox->setText(QString::number(nWeight));
    ui->diffBox2->setText(RiseOrFall(QString::number(dPoSDifficulty, 'f', 6), dPoSDifficulty, previousDifficulty, fHavePrevious));
    ui->connectionBox->setText(RiseOrFall(QString::number(nConnections), nConnections, previousConnections, fHavePrevious));
    // The cast gives both compared values one type, as the template requires. They are whole
    // coins, so a rise from 1000.2 to 1000.9 stays plain.
    ui->volumeBox->setText(RiseOrFall(QLocale(QLocale::English).toString((qlonglong)nMoneySupply) + " QNL",
                                      (uint32_t)nMoneySupply, previousMoneySupply, fHavePrevious));
    // The one amount form of the window (the display unit's).
    const int unit = model && model->getOptionsModel() ? model->getOptionsModel()->getDisplayUnit() : TovisanUnits::QNL;
    ui->rewardBox->setText(TovisanUnits::formatWithUnit(unit, nMint));

    previousHeight = nHeight;
    previousNetworkWeight = nNetworkWeight;
    previousPhase = phase;
    previousConnections = nConnections;
    previousMoneySupply = (uint32_t)nMoneySupply;
    previousDifficulty = dPoSDifficulty;
    fHavePrevious = true;
}
