// The set-up of one programming job, shared by the programmer dialog and the batch window: from
// the user's settings, the EEPROM type and the job kind it derives the programmer's parameters,
// builds the image that a read or clear job works on, loads the file of a batch write, gives the
// programmer its parameters, and refuses a job that must not start before anything is sent.
#pragma once

#include "eeprom.h"
#include "programmermode.h"

#include <cstdint>
#include <string>

class CHexfile;
class CHexProgrammer;
struct BatchOptionValues;

// What a job that cannot be started says (no channel, descriptor or worker for it), in the
// run's language: the status line, a batch run's standard error and the programmer dialog.
std::string JobNotStartedText();

// What the user chose for a job, as the settings panel or the application holds it.
struct JobSettings
{
    std::string host;
    // Taken as given within 0..65535, else the adapter's default port (PortOfJob).
    int64_t port = 0;
    // Clamped to the chip addresses that the type offers (ChipAddressOfJob).
    int chipAddress = 0;
    // A rate offered as chosen; any other is taken as the fastest offered, 400000 (BaudrateOfJob).
    uint32_t baudrate = 0;
    // The low byte of the value chosen (ClearValueOfJob).
    uint8_t clearValue = 0xFF;
    // The type's name as chosen, also when the list does not hold it: stored with the settings.
    std::string typeName;
};

// Everything the programmer and the image of a job are made from.
struct JobParameters
{
    std::string host;
    uint16_t port = 0;
    uint16_t chipAddress = 0;
    uint32_t baudrate = 0;
    uint8_t clearValue = 0xFF;
    EEPromTypeFields eeprom;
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
    // Whether the type is one a job can use; Configure refuses the job otherwise.
    bool IsUsable() const { return m_bUsable; }

    // Read: the image becomes one zero-filled block of the chip's size at address 0; clear: one
    // block of the clear value; write: the image is left as it is. For a type that no job can use
    // the block is empty (no memory is taken for it), and Configure refuses the job.
    void PrepareImage(CHexfile& image) const;

    // The file of a batch write, with the refusals that must come before anything is sent: data
    // that reach beyond the chip stop the load there (a binary file larger than the chip is not
    // read at all) and are refused (ERR_IMAGE_TOO_LARGE), unless a line read until then failed:
    // a damaged file is told as damaged; a file that loads without a single data byte is
    // HEXFILE_ERR_NO_DATA.
    // Otherwise the result of loading. failureText is what the user is told when the result is not 0.
    int LoadImage(CHexfile& image, const char* fileName, int fileType, std::string& failureText) const;

    // Gives the programmer its connection and parameters; 0, or the engine's refusal of the job
    // (CHexProgrammer::CheckJob), which its phases would report without sending anything.
    int Configure(CHexProgrammer& programmer) const;

    const std::string& GetTypeName() const { return m_strTypeName; }

    // The rules by which a job takes its values from the ones chosen (JobSettings); the settings
    // panel offers and shows what they allow, and a batch run's notes compare the command line's
    // values with what they give.
    enum
    {
        BAUDRATE_COUNT = 4
    };
    // The bit rates offered, slowest first; a rate not offered is taken as the fastest.
    static int OfferedBaudrate(int index);
    static int BaudrateOfJob(uint32_t chosen);
    // A TCP port: 0..65535 as given, anything else gives the adapter's default port.
    static int PortOfJob(int64_t chosen);
    // The chip addresses a type offers: 0 .. count - 1; a null type (a name the list does not
    // hold) offers none.
    static int ChipAddressCount(const CEEPromType* type);
    // A chip address within 0 .. count - 1, compared before it is narrowed (65543 must not turn
    // into 7); no addresses offered gives 0.
    static int16_t ClampChipAddress(int64_t chosen, int count);
    // Clamped to the type's addresses; for a null type the address stays as chosen.
    static int ChipAddressOfJob(int chosen, const CEEPromType* type);
    // A clear job fills the chip with the low byte of the value chosen.
    static uint8_t ClearValueOfJob(int64_t chosen);
    // What a batch command line chose for its job: its values as read, where an address and a
    // type it does not give are the stored ones (BatchOptionValues holds them before the read).
    // The port is the one the job uses; the other rules above apply when a job is set up.
    static JobSettings SettingsOfBatchRun(const BatchOptionValues& options);
    // The type's values; a null type gives the fallback values (page size 8, size 0), which every
    // job refuses.
    static EEPromTypeFields TypeFieldsOf(const CEEPromType* type);

private:
    JobParameters m_oParameters;
    std::string m_strTypeName;
    ProgrammerMode m_nMode;
    bool m_bUsable;
};
