// The kind of a programming job as the user interface chooses it, and the one rule that tells a
// writing job (write or clear: write, then verify) from a reading one. Toolkit- and engine-free,
// so that windows can name a job kind without pulling in the engine.
#pragma once

enum ProgrammerMode
{
    MODE_READ = 0,
    MODE_WRITE = 1,
    MODE_CLEAR = 2
};

// A clear job is a write job over an image of the clear value: only a read job does not write.
constexpr bool IsWriteMode(ProgrammerMode mode)
{
    return mode != MODE_READ;
}
