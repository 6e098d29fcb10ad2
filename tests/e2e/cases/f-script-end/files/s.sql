select name from customer where cust_no = 1/
end
hello
