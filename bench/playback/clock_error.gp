# The render's clock less the endpoint's truth over a playback, as the playback benchmark traced
# it. Call with: gnuplot -e "traces='DIR'; out='FILE.png'" clock_error.gp
set terminal pngcairo size 1100,760 font ",10"
set output out
set multiplot layout 2,1 title "Render clock error against the endpoint (getTime less the frame being played)"
set xlabel "seconds"
set ylabel "error, ms"
set grid
set key top right
set title "device period 10 ms"
plot traces."/clock-wasapi-10ms.tsv" using 1:2 with lines lw 1 title "WASAPI", \
     traces."/clock-ds-10ms.tsv" using 1:2 with lines lw 1 title "DirectSound"
set title "ideal device (period 0)"
plot traces."/clock-wasapi-0ms.tsv" using 1:2 with dots title "WASAPI", \
     traces."/clock-ds-0ms.tsv" using 1:2 with dots title "DirectSound"
unset multiplot
