// Processes: CreateProcessW and its forms, pipes, exit codes, termination.
#pragma once

#include "winsim/types.h"
