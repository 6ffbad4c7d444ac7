// Not compiled, only measured: a function of every kind the checker counts. The ones named over* are
// 61 lines, fits 60; braces in comments, literals and initializers are not bodies.
#include <string>

namespace zorva {

int over(int total) {
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  total += 57;  // { not a brace
  return total;
}

int fits(int total) {
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  return total;
}

template <typename T = int>
T overTemplate(T total) {
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  return total;
}

extern "C" int overInC(int total) {
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  total += 57;  // { not a brace
  return total;
}

class Counter {
 public:
  explicit Counter(std::string name = {}) : name_(name), parts_{1, 2} {
  parts_[0] += 0;  // {{ not a brace
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  total += 57;  // { not a brace
  }

  int overInClass(int total) const {
    const auto inner = [](int x) {
      return x + 1;
    };
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
    return inner(total);
  }

 private:
  std::string name_;
  int parts_[2];
};

const char* const TEXT = "}";
const char* const RAW = R"x(} ")x";
const int TABLE[] = {
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    8,
    9,
    10,
    11,
    12,
    13,
    14,
    15,
    16,
    17,
    18,
    19,
    20,
    21,
    22,
    23,
    24,
    25,
    26,
    27,
    28,
    29,
    30,
    31,
    32,
    33,
    34,
    35,
    36,
    37,
    38,
    39,
    40,
    41,
    42,
    43,
    44,
    45,
    46,
    47,
    48,
    49,
    50,
    51,
    52,
    53,
    54,
    55,
    56,
    57,
    58,
    59,
    60,
    61,
    62,
    63,
    64,
    65,
    66,
    67,
    68,
    69,
};

int overListed(int total) {
  total += 0;  // { not a brace
  total += 1;  // { not a brace
  total += 2;  // { not a brace
  total += 3;  // { not a brace
  total += 4;  // { not a brace
  total += 5;  // { not a brace
  total += 6;  // { not a brace
  total += 7;  // { not a brace
  total += 8;  // { not a brace
  total += 9;  // { not a brace
  total += 10;  // { not a brace
  total += 11;  // { not a brace
  total += 12;  // { not a brace
  total += 13;  // { not a brace
  total += 14;  // { not a brace
  total += 15;  // { not a brace
  total += 16;  // { not a brace
  total += 17;  // { not a brace
  total += 18;  // { not a brace
  total += 19;  // { not a brace
  total += 20;  // { not a brace
  total += 21;  // { not a brace
  total += 22;  // { not a brace
  total += 23;  // { not a brace
  total += 24;  // { not a brace
  total += 25;  // { not a brace
  total += 26;  // { not a brace
  total += 27;  // { not a brace
  total += 28;  // { not a brace
  total += 29;  // { not a brace
  total += 30;  // { not a brace
  total += 31;  // { not a brace
  total += 32;  // { not a brace
  total += 33;  // { not a brace
  total += 34;  // { not a brace
  total += 35;  // { not a brace
  total += 36;  // { not a brace
  total += 37;  // { not a brace
  total += 38;  // { not a brace
  total += 39;  // { not a brace
  total += 40;  // { not a brace
  total += 41;  // { not a brace
  total += 42;  // { not a brace
  total += 43;  // { not a brace
  total += 44;  // { not a brace
  total += 45;  // { not a brace
  total += 46;  // { not a brace
  total += 47;  // { not a brace
  total += 48;  // { not a brace
  total += 49;  // { not a brace
  total += 50;  // { not a brace
  total += 51;  // { not a brace
  total += 52;  // { not a brace
  total += 53;  // { not a brace
  total += 54;  // { not a brace
  total += 55;  // { not a brace
  total += 56;  // { not a brace
  total += 57;  // { not a brace
  return total;
}

}  // namespace zorva
