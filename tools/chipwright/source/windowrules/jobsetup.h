// The set-up of one programming job, shared by the programmer dialog and the batch window: from
// the user's settings, the EEPROM type and the job kind it derives the programmer's parameters,
// builds the image that a read or clear job works on, loads the file of a batch write, gives the
// programmer its parameters, and refuses a job that must not start before anything is sent.
#pragma once

#include "programmermode.h"

#include <cstdint>
#include <string>

class CEEPromType;
class CHexfile;
class CHexProgrammer;

// What the user chose for a job, as the settings panel or the application holds it.
struct JobSettings
{
    std::string host;
    // Taken as the panel takes it: outside 0..65535 the adapter's default port.
    int64_t port = 0;
    // Clamped to the chip addresses that the type offers.
    int chipAddress = 0;
    // Rounded to the bit rates offered: 50000, 100000, 200000, anything else 400000.
    uint32_t baudrate = 0;
    uint8_t clearValue = 0xFF;
};

// Everything the programmer and the image of a job are made from.
struct JobParameters
{
    std::string host;
    uint16_t port = 0;
    uint16_t chipAddress = 0;
    uint16_t pageSize = 0;
    uint16_t addressFormat = 0;
    uint32_t baudrate = 0;
    bool ackPolling = false;
    uint16_t ackTimeout = 0;
    int eepromSize = 0;
    uint8_t clearValue = 0xFF;
};

class CJobSetup
{
public:
    // A null type is a name the list does not hold: the panel's fallback values, which every job
    // refuses.
    CJobSetup(const JobSettings& settings, const CEEPromType* type, ProgrammerMode mode);

    const JobParameters& GetParameters() const { return m_oParameters; }
    ProgrammerMode GetMode() const { return m_nMode; }
    bool IsWriteMode() const { return ::IsWriteMode(m_nMode); }

    // Read: the image becomes one zero-filled block of the chip's size at address 0; clear: one
    // block of the clear value; write: the image is left as it is. For a type that no job can use
    // the block is empty (no memory is taken for it), and Configure refuses the job.
    void PrepareImage(CHexfile& image) const;

    // The file of a batch write, with the refusals that must come before anything is sent: data
    // that reach beyond the chip stop the load there (a binary file larger than the chip is not
    // read at all) and are refused (ERR_IMAGE_TOO_LARGE); a file that loads without a single data
    // byte is HEXFILE_ERR_NO_DATA.
    // Otherwise the result of loading. failureText is what the user is told when the result is not 0.
    int LoadImage(CHexfile& image, const char* fileName, int fileType, std::string& failureText) const;

    // Gives the programmer its connection and parameters; 0, or the engine's refusal of the job
    // (CHexProgrammer::CheckJob), which its phases would report without sending anything.
    int Configure(CHexProgrammer& programmer) const;

    // The bit rate and the chip address that a job takes from the ones chosen (JobSettings); also
    // what a batch run's notes compare the command line's values with.
    static int BaudrateOfJob(uint32_t chosen);
    // A null type (a name the list does not hold) offers no addresses: the address stays as chosen.
    static int ChipAddressOfJob(int chosen, const CEEPromType* type);

private:
    JobParameters m_oParameters;
    ProgrammerMode m_nMode;
    bool m_bUsable;
};
