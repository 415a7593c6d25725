// The programming engine: carries out one job against an EEPROM through the I2C adapter. It writes
// the blocks of a hex image in packets that never cross a page boundary, reads the chip back and
// compares, or reads the chip into a pre-sized image, and turns the job's result into its text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "eeprom.h"
#include "hexfile.h"
#include "norvexclienti2c.h"
#include "veltime.h"
#include "veltrace.h"

class CHexProgrammer
{
public:
    // Result codes of the engine itself, above the adapter library's codes.
    enum
    {
        ERR_SHORT_READ = 0x1000000,
        ERR_VERIFY_FAILED = 0x2000000,
        ERR_CANCELLED = 0x3000000,
        // The job's parameters describe no chip that can be paged and addressed: page size 0, a
        // known EEPROM size of 0 or less, word-address bits outside 1..16 or too few for the block bits.
        ERR_INVALID_TYPE = 0x4000000,
        // A block of the image reaches beyond the chip; the adapter would wrap it onto low addresses.
        ERR_IMAGE_TOO_LARGE = 0x5000000,
        // Memory ran out while the job ran (on its worker, or on the thread that awaits its end):
        // the job stopped where it was.
        ERR_NO_MEMORY = 0x6000000,
    };
    static const int DEFAULT_TIMEOUT_MS = 7000;

    // The image is borrowed for the job and never deleted here. The adapter client's request
    // time-out is 7000 ms for every real job; tests pass shorter ones.
    explicit CHexProgrammer(CHexfile* pHexfile, int timeoutMs = DEFAULT_TIMEOUT_MS);
    CHexProgrammer(const CHexProgrammer&) = delete;
    CHexProgrammer& operator=(const CHexProgrammer&) = delete;

    virtual void SetObjectName(const char* name);
    virtual ~CHexProgrammer();

    void SetConnection(const char* host, uint16_t port);
    // The socket the job's connection is made on (the adapter client's UseSocket): one made while
    // the job was set up, whose descriptor nothing else can take meanwhile.
    void UseSocket(int socket) { m_oClient.GetConnection().UseSocket(socket); }
    // The chip's address on the bus, the bus's bit rate and the EEPROM type's values; the image
    // must fit the type's size as well as the address space its address format reaches.
    void SetParameters(uint16_t chipAddress, uint32_t baudRate, const EEPromTypeFields& eeprom);

    // Called from another thread than the job's, at any moment from the job's set-up on: the
    // flag is never cleared, and the job tests it before each step that talks to the adapter
    // (each phase before it connects and before it opens the adapter, the loops before every
    // packet).
    void Cancel() { m_bCancel = true; }
    void ResetTimes();

    // 0, or ERR_INVALID_TYPE / ERR_IMAGE_TOO_LARGE for a job that must not start; each phase
    // checks it before it connects, a window may check it before it starts the worker.
    int CheckJob() const;

    int WriteData();
    int VerifyData();
    int ReadData();
    void ShowResult(int rc);

    static std::string ErrorText(int rc);
    // What a failed job's final text ends with: "Error occured: " and the code's text.
    static std::string FailureText(int rc);
    // The 8-bit slave address shown for a chip address.
    static uint16_t SlaveAddress(uint16_t chipAddress);

    const std::string& GetLastText() const { return m_sLastText; }
    CVelLocalTime GetStartTime() const { return m_oStartTime; }
    CHexfile* GetHexfile() const { return m_pHexfile; }

protected:
    virtual void ProgressStart(int total);
    virtual void ProgressEnd(const std::string& text, int rc);
    virtual void ProgressStep(int count, const std::string& text);

    // Traces that the job stops for a cancel; ERR_CANCELLED.
    int Cancelled();
    int Connect();
    // The write and the verify phase: check the job, connect, open the adapter, report the total,
    // then one step per block of the image until a step fails.
    int RunBlockPhase(const std::function<int(const CHexBlock&)>& step);
    int WriteBlock(const CHexBlock& block);
    int ReadBlock(CHexBlock& block, const CHexBlock* compare);
    // With acknowledge polling on: waits until the chip acknowledges again after a page write.
    int PollChip(uint32_t address);

    VEL_TRACE_MEMBER(CHexProgrammer, m_oTrace);
    CHexfile* m_pHexfile;
    CNorvexClientI2C m_oClient;
    std::string m_sHost;
    uint16_t m_nPort;
    uint16_t m_nChipAddress;
    uint32_t m_nBaudrate;
    EEPromTypeFields m_oEEProm;
    std::string m_sLastText;
    std::atomic<bool> m_bCancel;
    CVelLocalTime m_oStartTime;
    std::string m_sReadingText;
    std::string m_sWrittenText;
};
