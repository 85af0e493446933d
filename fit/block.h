// One block of a SAS program file: the points of one lead and where they stand in the file.
// What every stage of the fit takes as its input.
#pragma once

#include <vector>

namespace fit {

struct Point {
  double x = 0;
  double y = 0;
};

struct Block {
  int number = 0;   // from the title, 1..60
  int lead = 0;     // the lead that number stands for
  int ordinal = 0;  // position of the block in the file, 1-based
  int line = 0;     // line of its `data` statement, 1-based
  double start_a = 0;
  double start_b1 = 0;
  std::vector<Point> points;
};

}  // namespace fit
