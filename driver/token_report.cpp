// placeholder until the driver work lands
