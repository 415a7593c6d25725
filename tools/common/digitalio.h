// The digital-I/O panel: shows and sets the digital inputs and outputs of an adapter, and for
// the analog-input adapter reads its four analog registers and shows them through a two-point
// calibration kept in the settings store. Every adapter request runs on the GUI thread; the
// optional polling thread only posts ticks through a message channel.
#pragma once

#include <fx.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "digitaliosession.h"
#include "fxcompat.h"
#include "velmutex.h"
#include "velthread.h"

class CDigitalIOReadThread;

class CDigitalIO : public FX::FXPacker
{
    FXDECLARE(CDigitalIO)
public:
    enum
    {
        ID_READ_DIGITAL = FX::FXPacker::ID_LAST,
        ID_WRITE_DIGITAL,
        ID_READ_ANALOG,
        ID_CYCLIC_READ,
        ID_RESERVED_1,
        ID_RESERVED_2,
        ID_DEVICE_TYPE,
        ID_INPUTS,
        ID_OUTPUTS,
        ID_AR0,
        ID_AR3 = ID_AR0 + 3,
        ID_CALIBRATE_AR0,
        ID_CALIBRATE_AR3 = ID_CALIBRATE_AR0 + 3,
        ID_POLL_TICK,
        ID_ADDRESS,
        ID_LAST
    };

    enum
    {
        ANALOG_REGISTERS = DIGITALIO_ANALOG_REGISTERS,
        CLIENT_TIMEOUT_MS = CDigitalIOSession::CLIENT_TIMEOUT_MS
    };

    CDigitalIO(FX::FXComposite* parent, const FX::FXString& host, int deviceType, int inputs, int outputs,
               bool hostEditable);
    ~CDigitalIO() override;

    int Connect();
    int ReadDigital();
    int WriteDigital();
    int ReadAnalog();
    void LoadCalibration();
    void SaveCalibration();
    void ShowError(int code);
    void ShowAnalogFrame(bool show);
    void SetAddressAndType(const FX::FXString& host, int deviceType);
    std::string GetDeviceTypeName() const;
    FX::FXString GetAddressText() const;
    void SetAddressText(const FX::FXString& text);

    // The client always connects to the device type's default port (0 here); tests point the
    // panel at a stand-in adapter on an ephemeral port instead.
    void SetConnectPort(uint16_t port) { m_oSession.SetConnectPort(port); }
    bool IsPolling() const { return m_pReadThread != nullptr; }

    long onCmdReadDigital(FX::FXObject*, FX::FXSelector, void*);
    long onCmdWriteDigital(FX::FXObject*, FX::FXSelector, void*);
    long onUpdDigital(FX::FXObject*, FX::FXSelector, void*);
    long onCmdReadAnalog(FX::FXObject*, FX::FXSelector, void*);
    long onUpdReadAnalog(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCyclicRead(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCalibration(FX::FXObject*, FX::FXSelector, void*);
    long onPollTick(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddress(FX::FXObject*, FX::FXSelector, void*);

protected:
    CDigitalIO();

private:
    CDigitalIO(const CDigitalIO&) = delete;
    CDigitalIO& operator=(const CDigitalIO&) = delete;

    void StopPolling();
    // The session, with the host that the address field holds now.
    CDigitalIOSession& Session();

    // The toolkit's settings store of the panel's application.
    class CRegistrySettings : public IDigitalIOSettings
    {
    public:
        explicit CRegistrySettings(FX::FXId* owner) : m_pOwner(owner) {}
        int ReadInt(const char* section, const char* key, int defaultValue) override;
        double ReadReal(const char* section, const char* key, double defaultValue) override;
        void WriteInt(const char* section, const char* key, int value) override;
        void WriteReal(const char* section, const char* key, double value) override;
        void WriteString(const char* section, const char* key, const char* value) override;

    private:
        FX::FXId* m_pOwner;
    };

    CRegistrySettings m_oSettings{this};
    CDigitalIOSession m_oSession{m_oSettings};
    std::vector<FX::FXToggleButton*> m_oInputToggles;
    std::vector<FX::FXToggleButton*> m_oOutputToggles;
    FX::FXuint m_nInputRegister = 0;
    FX::FXuint m_nOutputRegister = 0;
    FX::FXDataTarget m_oInputTarget;
    FX::FXDataTarget m_oOutputTarget;
    FX::FXuint m_nAnalogRaw[ANALOG_REGISTERS] = {};
    FX::FXDataTarget m_oAnalogRawTargets[ANALOG_REGISTERS];
    FX::FXdouble m_dAnalogValue[ANALOG_REGISTERS] = {};
    FX::FXDataTarget m_oAnalogValueTargets[ANALOG_REGISTERS];
    CDigitalIOCalibration m_oCalibration;
    FX::FXString m_sHost;
    FX::FXDataTarget m_oHostTarget;
    FX::FXString m_sDeviceTypeName;
    FX::FXDataTarget m_oDeviceTypeTarget;
    std::unique_ptr<FXMessageChannel> m_pChannel;
    std::unique_ptr<CDigitalIOReadThread> m_pReadThread;
    FX::FXVerticalFrame* m_pAnalogFrame = nullptr;
    FX::FXGIFIcon* m_pOnIcon = nullptr;
    FX::FXGIFIcon* m_pOffIcon = nullptr;
};

// Posts one poll tick per interval to the panel. A tick is posted only after the panel has
// handled the previous one, so slow requests never pile ticks up; a stop wakes the thread at
// once instead of waiting out its interval.
class CDigitalIOReadThread : public CVelThread
{
public:
    CDigitalIOReadThread(FX::FXObject* target, FXMessageChannel* channel, int intervalMs);
    ~CDigitalIOReadThread() override;

    // Called by the panel on the GUI thread when it has handled a tick.
    void TickHandled() { m_bTickPending.store(false); }

protected:
    void Run() override;

private:
    FXMessageChannel* m_pChannel;
    FX::FXObject* m_pTarget;
    int m_nInterval;
    CVelEvent m_oWake;
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bTickPending{false};
};
