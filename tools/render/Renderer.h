#pragma once

#include "RenderOptions.h"

// Runs the input through the processor block by block, as a host would, into the output; throws
// RenderFailure and then leaves no output behind.
namespace Renderer
{
void run (const RenderOptions& options);
}
