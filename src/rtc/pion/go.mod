module orlortc

go 1.19
