#pragma once

#include <sndfile.h>

#include <memory>
#include <string>

// Standard input as libsndfile's file: a file as any other when it is one; from a pipe, the
// formats libsndfile reads without seeking (WAV, Ogg and others it reads from a pipe itself, and
// FLAC, whose decoder only goes back to the stream's start once after it has found the format).
// keep holds what the handle reads through and must outlive it. Null, with the reason for the
// user in error, when it cannot be read.
SNDFILE* openStandardInput(SF_INFO& info, std::shared_ptr<void>& keep, std::string& error);
