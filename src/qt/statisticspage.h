// The "&Statistics" page: eight network and wallet figures (height, mining phase,
// connections, proof-of-stake difficulty, money supply, the last block's mint, the
// wallet's and the network's stake weight) read when the page gets its client model,
// whenever it is shown and on every press of "Update Statistics"; no timer. Each update marks a rise of some
// figures in green and a fall in red against the previous update.
//
// GUI thread only. An update holds cs_main (blocking) while it reads the chain; the stake
// weight takes cs_main then cs_wallet, the connection count cs_vNodes, each by itself.
#ifndef QUARNEL_QT_STATISTICSPAGE_H
#define QUARNEL_QT_STATISTICSPAGE_H

#include <QString>
#include <QWidget>

#include <cstdint>

class ClientModel;

namespace Ui {
class StatisticsPage;
}

class StatisticsPage : public QWidget
{
    Q_OBJECT

public:
    explicit StatisticsPage(QWidget* parent = nullptr);
    ~StatisticsPage() override;

    // Stores the model (not owned; may be null) and updates the figures.
    void setModel(ClientModel* model);

    // "POW - POS" up to height 300, "POS" above it.
    static QString phaseText(int height);

public Q_SLOTS:
    void updateStatistics();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::StatisticsPage* ui;
    ClientModel* model = nullptr;

    // The figures the last update showed; before the first one there are none, so the
    // first update marks no number (the phase, compared with the empty text, is green).
    bool fHavePrevious = false;
    int previousHeight = 0;
    uint64_t previousNetworkWeight = 0;
    QString previousPhase;
    int previousConnections = 0;
    uint32_t previousMoneySupply = 0;
    double previousDifficulty = 0;
};

#endif
