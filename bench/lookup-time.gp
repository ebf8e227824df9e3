# Lookup time against dictionary size; set data and output with -e.
set terminal svg size 720,440 font "sans,12" background rgb "white" noenhanced
set output output
set title "One lookup against dictionary size"
set xlabel "words in the dictionary"
set ylabel "median time (ms)"
set key top left
set grid
set yrange [0:*]
set format x "%.0s%c"
plot data using 1:2 with linespoints title "anasolve", \
     data using 1:3 with linespoints title "LC_ALL=C grep -F \", KEY\"", \
     data using 1:4 with linespoints title "cat"
