// tavodata: reads the data files of tavoprobe's continuous acquisition.
#include <iostream>

#include "commands.h"

int main(int argc, char **argv) { return tavodata::TavodataMain(argc, argv, std::cout, std::cerr); }
