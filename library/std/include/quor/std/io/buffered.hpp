// The buffered wrappers: BufReader, BufWriter, LineWriter.
#pragma once

#include <quor/std/io/buffered/bufreader.hpp>
#include <quor/std/io/buffered/bufwriter.hpp>
#include <quor/std/io/buffered/linewriter.hpp>
