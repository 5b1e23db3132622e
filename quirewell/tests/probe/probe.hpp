#pragma once
// The subcommand registry shared by the libraries' probes.
#include "probe_main/probe.hpp"
