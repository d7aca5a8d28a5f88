#pragma once

// MaskPoint: the colour of one spot, sampled over 5 x 5 pixels, that the
// colour-selective mask tools compare every pixel with. A plain value.

struct MaskPoint {
    unsigned short Cr = 0; // mean Cr of the sampled pixels
    unsigned short Cb = 0; // mean Cb
    unsigned short Y = 0; // mean Y
    unsigned char R = 0; // mean rendered R, G, B
    unsigned char G = 0;
    unsigned char B = 0;
};
